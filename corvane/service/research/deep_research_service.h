#pragma once

#include "base/db/database.h"
#include "base/json/text_list.h"
#include "base/task/task_group.h"
#include "corvane/config/row_room.h"
#include "corvane/service/research/author.h"
#include "corvane/service/research/gatherer.h"

namespace loom::corvane::research {

struct StartResearchRequest {
  std::string topic;
  int64_t depth = 0;  // The most sub-questions.
  bool use_rag = true;
  bool use_web_search = true;
  // Without any, the project's bases come first. Kept as their array, which is all that is stored.
  std::optional<json::EncodedTexts> kb_ids;
  bool as_autoops_task = false;
  std::string company_id;
};
JSON_FIELDS(StartResearchRequest, topic, depth, use_rag, use_web_search, kb_ids, as_autoops_task,
            company_id);

// Researches topics in the background; clients follow the task's row. Its errors are meant for the
// user. What a task keeps of its request counts against its project's bound, as `rows` weighs it.
// Thread-safe.
class DeepResearchService {
 public:
  DeepResearchService(db::Database db, const config::RowRoom& rows, llm::Gateway& llm,
                      const llm::EmbeddingRouter& embedder, const websearch::WebSearchService& web)
      : db_(std::move(db)), rows_(rows), author_(llm), gatherer_(db_, embedder, web) {}

  // Gives the pending task, whose job has been started.
  Result<model::DeepResearchTask> Start(const Context& ctx, std::string_view project_id,
                                        StartResearchRequest request);

  // Makes an auto-ops task of a finished research, once, and gives its id.
  Result<std::string> ConvertToTask(const Context& ctx, std::string_view project_id,
                                    std::string_view task_id) const;

  // The job ends after its present step.
  Result<void> Cancel(const Context& ctx, std::string_view project_id,
                      std::string_view task_id) const;

  // At start-up: fails the tasks that an earlier process was working on.
  void RecoverInterrupted(const Context& ctx) const;

  void Stop() { jobs_.Stop(); }

 private:
  void Run(const Context& ctx, model::DeepResearchTask task, bool then_convert) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  const Author author_;
  const Gatherer gatherer_;
  TaskGroup jobs_{"deep-research"};
};

}  // namespace loom::corvane::research
