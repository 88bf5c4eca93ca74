#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/engine_type.h"

namespace loom::corvane::model {

// The state of an auto-ops task.
struct TaskStatus {
  static constexpr auto kPlanning = "planning";
  static constexpr auto kPending = "pending";
  static constexpr auto kRunning = "running";
  static constexpr auto kPaused = "paused";
  static constexpr auto kEscalated = "escalated";
  static constexpr auto kFinished = "finished";
  static constexpr auto kDone = "done";
  static constexpr auto kCancelled = "cancelled";
  static constexpr auto kFailed = "failed";
};

// Conclusions that no automatic flow may reopen or overwrite.
inline constexpr std::array<std::string_view, 2> kImmutableTerminalTaskStatuses = {
    TaskStatus::kCancelled, TaskStatus::kFailed};

// The urgency of an auto-ops task, highest first.
struct TaskPriority {
  static constexpr auto kP0 = "P0";
  static constexpr auto kP1 = "P1";
  static constexpr auto kP2 = "P2";
  static constexpr auto kP3 = "P3";
};

// A task on which the auto-ops loop spends rounds.
struct AutoOpsTask {
  uint64_t id = 0;
  std::string project_id;
  std::string task_id;
  std::string name;
  std::string desc;
  std::string done_when;
  std::string priority;  // A TaskPriority.
  int64_t time_slice_weight = 0;
  std::string engine_type;  // An EngineType.
  int64_t time_limit = 0;   // Seconds that one round may take.
  std::string prompt_override;
  std::string role_id;
  std::string kb_ids;  // JSON list of knowledge-base ids.
  std::string model;
  std::string task_kind;
  std::string ref_task_id;
  bool use_test_playbook = false;
  std::string status;  // A TaskStatus.
  bool finished = false;
  std::optional<Time> finished_at;
  int64_t total_elapsed = 0;  // Seconds spent in rounds.
  int64_t round_count = 0;
  int64_t fail_count = 0;
  int64_t redo_count = 0;
  int64_t reject_count = 0;
  std::string reason;
  std::string interrupt_reason;
  std::optional<Time> suspended_at;
  std::string resume_mode;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<AutoOpsTask>& Table();
};

// The notes that a task carries from one round to the next.
struct AutoOpsProgress {
  uint64_t id = 0;
  std::string project_id;
  std::string task_id;
  std::string progress_text;
  std::string task_summary;
  int64_t round_count = 0;
  int64_t last_round_no = 0;
  Time created_at;
  Time updated_at;

  static const db::Table<AutoOpsProgress>& Table();
};

}  // namespace loom::corvane::model
