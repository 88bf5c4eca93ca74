#pragma once

#include "base/db/database.h"
#include "corvane/service/research/author.h"
#include "corvane/service/research/gatherer.h"

namespace loom::corvane::research {

// One run of a pending research task. It meets the API only in the task's row: no write touches
// a task that has ended, so a cancelled task stays failed and its job ends.
class Job {
 public:
  // The job gives up when `ctx` ends, and leaves the row to the next start-up.
  Job(const Context& ctx, const db::Database& db, const Author& author, const Gatherer& gatherer,
      model::DeepResearchTask task);

  // Returns whether the task ended done.
  bool Run();

 private:
  // Gives the material, or nothing when the job is to end.
  std::optional<std::string> Research(const Questions& questions);
  bool Publish(const Report& report);

  // Returns whether the job goes on; a write that failed is logged and does not end it.
  bool Advance(std::string_view status, db::Assignments changes, std::string_view complaint);

  const Context ctx_;
  const Context
      work_;  // Of models and searches. When its time is up, the job finishes without them.
  const db::Database& db_;
  const Author& author_;
  const Gatherer& gatherer_;
  model::DeepResearchTask task_;
};

}  // namespace loom::corvane::research
