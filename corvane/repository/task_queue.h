#pragma once

#include <string_view>

#include "base/db/database.h"

namespace loom::corvane::repository {

// Figures about the agents' task queue. Thread-safe.
class TaskQueueRepository {
 public:
  explicit TaskQueueRepository(db::Database db) : db_(std::move(db)) {}

  // Over all projects. `status` is a model::QueuedTaskStatus.
  Result<int64_t> CountByStatus(const Context& ctx, std::string_view status) const;

 private:
  db::Database db_;
};

}  // namespace loom::corvane::repository
