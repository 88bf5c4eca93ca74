#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The state of one project's loop, kept so that it resumes after a restart.
struct AutoOpsMeta {
  uint64_t id = 0;
  std::string project_id;
  int64_t run_count = 0;
  int64_t task_run_count = 0;
  std::string task_run_counts;  // JSON object from a task id to its number of rounds.
  int64_t review_fail_count = 0;
  bool free_mode = false;
  int64_t last_review_round = 0;
  int64_t review_every_rounds = 0;
  bool review_requested = false;
  int64_t free_round_count = 0;
  std::string schedule_json;  // JSON.
  bool guard_paused = false;
  // Reason of the guard pause (for example "strategy_not_confirmed").
  std::string guard_pause_reason;
  std::optional<Time> guard_paused_at;
  Time updated_at;
  Time created_at;

  static const db::Table<AutoOpsMeta>& Table();
};

// One slot of a project's round schedule.
struct AutoOpsSchedule {
  uint64_t id = 0;
  std::string project_id;
  int64_t slot = 0;
  std::string task_id;

  static const db::Table<AutoOpsSchedule>& Table();
};

}  // namespace loom::corvane::model
