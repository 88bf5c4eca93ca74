#pragma once

#include "corvane/model/deep_research.h"
#include "corvane/repository/deep_research.h"
#include "corvane/service/knowledge/search.h"
#include "corvane/service/websearch/web_search_service.h"

namespace loom::corvane::research {

// What was found on one sub-question.
struct Findings {
  std::vector<model::DeepResearchSource> sources;
  std::string material;  // For the prompt of the report.
};

// Searches the web and the knowledge bases, as far as a task asks for each. Thread-safe.
class Gatherer {
 public:
  Gatherer(db::Database db, const llm::EmbeddingRouter& embedder,
           const websearch::WebSearchService& web)
      : tasks_(db), store_(std::move(db)), embedder_(embedder), web_(web) {}

  // `sub_no` counts from 0. A search that fails is logged and adds nothing.
  Findings Gather(const Context& ctx, const model::DeepResearchTask& task, int64_t sub_no,
                  const std::string& question) const;

 private:
  Result<std::vector<knowledge::SearchResult>> RagSearch(const Context& ctx,
                                                         const model::DeepResearchTask& task,
                                                         std::string_view question) const;
  bool MaySearch(const Context& ctx, const model::DeepResearchTask& task,
                 std::string_view kb_id) const;

  const repository::DeepResearchRepository tasks_;
  const repository::KnowledgeRepository store_;
  const llm::EmbeddingRouter& embedder_;
  const websearch::WebSearchService& web_;
};

}  // namespace loom::corvane::research
