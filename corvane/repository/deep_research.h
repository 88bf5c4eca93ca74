#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/model/ai_report.h"
#include "corvane/model/deep_research.h"

namespace loom::corvane::repository {

// Research tasks with their sources and reports. Thread-safe. A Get of a missing row is
// ErrorKind::kNotFound; an update of one is no error.
class DeepResearchRepository {
 public:
  explicit DeepResearchRepository(db::Database db) : db_(std::move(db)) {}

  // Fills an empty task_id.
  Result<void> CreateTask(const Context& ctx, model::DeepResearchTask& task) const;
  Result<model::DeepResearchTask> GetTask(const Context& ctx, std::string_view task_id) const;
  // Newest first.
  Result<db::Paged<model::DeepResearchTask>> ListTasks(const Context& ctx,
                                                       std::string_view project_id, int64_t page,
                                                       int64_t per_page) const;
  // The same page as ListTasks, as the tasks' task_ids.
  Result<db::Paged<std::string>> ListTaskIDs(const Context& ctx, std::string_view project_id,
                                             int64_t page, int64_t per_page) const;
  Result<void> UpdateTask(const Context& ctx, std::string_view task_id,
                          const db::Assignments& changes) const;
  // The knowledge bases that the task's list names, once each, read where the list is stored;
  // nothing when the task lists none. An id that names no base is left out.
  Result<std::optional<std::vector<std::string>>> ListedBases(const Context& ctx,
                                                              std::string_view task_id) const;
  // The tasks of every project that are being worked on, which at start-up means that a restart
  // cut them off.
  Result<std::vector<model::DeepResearchTask>> ListInterrupted(const Context& ctx) const;

  // By sub-question, then by kind of source.
  Result<std::vector<model::DeepResearchSource>> ListSources(const Context& ctx,
                                                             std::string_view task_id) const;
  Result<model::AIReport> GetReport(const Context& ctx, uint64_t report_id) const;

 private:
  db::Query<model::DeepResearchTask> NewestOf(const Context& ctx,
                                              std::string_view project_id) const;

  db::Database db_;
};

}  // namespace loom::corvane::repository
