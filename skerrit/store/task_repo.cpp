#include "skerrit/store/task_repo.h"

#include "base/core/text.h"

namespace loom::skerrit::store {

using model::TaskRecord;
using model::TaskStatus;

Result<void> TaskRepo::Create(TaskRecord task) const {
  return db().Create(Context::Background(), task);
}

Result<TaskRecord> TaskRepo::GetByTaskID(std::string_view task_id) const {
  return Row(task_id).First();
}

Result<std::vector<TaskRecord>> TaskRepo::ListRecent(int64_t limit) const {
  return All().Order("created_at DESC").Limit(limit).Find();
}

Result<void> TaskRepo::UpdateStatus(std::string_view task_id, std::string_view status) const {
  db::Assignments changes = {{"status", status}};
  if (status == TaskStatus::kRunning) changes.push_back({"started_at", db().Now()});
  if (IsOneOf(status, {TaskStatus::kSuccess, TaskStatus::kFailed})) {
    changes.push_back({"completed_at", db().Now()});
  }
  return UpdateExisting(Row(task_id), changes);
}

Result<void> TaskRepo::UpdateResult(std::string_view task_id, std::string_view status,
                                    std::string_view result, std::string_view error) const {
  return UpdateExisting(
      Row(task_id),
      WithError({{"status", status}, {"result", result}, {"completed_at", db().Now()}}, error));
}

}  // namespace loom::skerrit::store
