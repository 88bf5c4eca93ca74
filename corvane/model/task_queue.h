#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The state of a queued task. Resuming makes a paused or failed one pending again.
struct QueuedTaskStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kRunning = "running";
  static constexpr auto kPaused = "paused";
  static constexpr auto kWaitingApproval = "waiting_approval";
  static constexpr auto kCompleted = "completed";
  static constexpr auto kFailed = "failed";
};

// A task that the agent task engine dispatches.
struct TaskQueue {
  uint64_t id = 0;
  std::string task_id;
  std::string project_id;  // Empty for a task outside any project.
  std::string parent_task_id;
  std::string title;
  std::string description;
  std::string task_type;
  int64_t priority = 0;
  std::string status;  // A QueuedTaskStatus.
  std::string agent_role;
  std::string agent_id;
  std::string input_data;     // JSON object: input of the task.
  std::string kb_ids;         // JSON list of knowledge-base ids the task may use.
  std::string injected_data;  // JSON object: context injected before dispatch.
  std::string output_data;    // JSON object: result of the task.
  std::string error_msg;
  int64_t retry_count = 0;
  int64_t max_retries = 0;
  std::string approved_by;
  std::optional<Time> assigned_at;
  std::optional<Time> started_at;
  std::optional<Time> completed_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<TaskQueue>& Table();
};

// A log line of a queued task.
struct AgentTaskLog {
  uint64_t id = 0;
  std::string task_id;
  std::string level;
  std::string event_type;
  std::string message;
  std::string meta;  // JSON object of extra values.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<AgentTaskLog>& Table();
};

}  // namespace loom::corvane::model
