#pragma once

#include <cstdint>
#include <string>

#include "base/db/database.h"

namespace loom::corvane::report {

// A project in numbers. Runs and model calls count from the period's start, the rest for all time.
struct Figures {
  int64_t task_total = 0;
  int64_t task_completed = 0;
  int64_t task_running = 0;
  int64_t task_failed = 0;
  int64_t agent_count = 0;
  int64_t agent_run_count = 0;
  int64_t llm_call_count = 0;
  double revenue_total = 0;
  double cost_total = 0;
  int64_t offline_tasks = 0;
  int64_t pending_approvals = 0;
};

// A figure that cannot be read stays 0.
Figures CollectFigures(const Context& ctx, const db::Database& db, const std::string& project_id,
                       Time period_start);

}  // namespace loom::corvane::report
