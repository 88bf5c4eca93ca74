#pragma once

#include <span>

#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::knowledge {

using repository::KnowledgeScope;
using repository::SearchResult;

// Finds the chunks that are nearest to a question. Thread-safe.
class KnowledgeSearch {
 public:
  KnowledgeSearch(db::Database db, const llm::EmbeddingRouter& embedder)
      : store_(std::move(db)), embedder_(embedder) {}

  // The project's bases first, then those that its company shares.
  Result<std::vector<SearchResult>> RAGSearch(const Context& ctx, const std::string& query,
                                              const KnowledgeScope& scope, int64_t top_k) const;

 private:
  const repository::KnowledgeRepository store_;
  const llm::EmbeddingRouter& embedder_;
};

// The hits as one block of a prompt; empty without hits.
std::string BuildContextFromResults(std::span<const SearchResult> results);

}  // namespace loom::corvane::knowledge
