#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/model/media_task.h"

namespace loom::corvane::repository {

// What a media service reported about one of its tasks.
struct MediaStatusUpdate {
  std::string status;
  std::string product_path;  // Empty keeps the stored one.
  std::string error;         // Likewise.
};

// The record of generated media. A task that has reached a terminal status is frozen, so late and
// repeated reports are harmless. A call with an empty task id does nothing. Thread-safe.
class MediaTaskRepository {
 public:
  explicit MediaTaskRepository(db::Database db) : db_(std::move(db)) {}

  // Does nothing when the task_id is already recorded.
  Result<void> Create(const Context& ctx, model::MediaTask& task) const;

  Result<std::optional<model::MediaTask>> GetByProviderTask(
      const Context& ctx, std::string_view project_id, std::string_view provider_task_id) const;

  // Newest first, of any type when `task_type` is empty. A limit of 0 means 100; at most 500. A
  // task may carry long texts, so a list reads the rows one at a time.
  db::Query<model::MediaTask> ListByProject(const Context& ctx, std::string_view project_id,
                                            std::string_view task_type, int64_t limit) const;

  // Does nothing when the status is empty or unchanged, or the task is frozen.
  Result<void> UpdateStatus(const Context& ctx, std::string_view project_id,
                            std::string_view provider_task_id,
                            const MediaStatusUpdate& update) const;

  // Prices a running or succeeded task, once. Any other case is logged and is no error.
  Result<void> SetCost(const Context& ctx, std::string_view project_id,
                       std::string_view provider_task_id, double unit_price, double cost) const;

 private:
  db::Query<model::MediaTask> ByProviderTask(const Context& ctx, std::string_view project_id,
                                             std::string_view provider_task_id) const;

  db::Database db_;
};

}  // namespace loom::corvane::repository
