#pragma once

#include <cstdint>

#include "platform/repository/projects.h"

namespace loom::platform::service {

// Pauses projects whose AI budget is used up. It changes only the platform's record, and nothing
// here resumes a project. Thread-safe.
class BudgetFuse {
 public:
  explicit BudgetFuse(const db::Database& db) : projects_(db) {}

  // Leaves alone a project that is not running, or whose budget is 0 or cannot be read.
  Result<void> CheckBudgetStatus(const Context& ctx, uint64_t project_id) const;

 private:
  repository::ProjectRepository projects_;
};

}  // namespace loom::platform::service
