#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::model {

// A run goes from pending through running to completed or failed.
struct AgentRunStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kRunning = "running";
  static constexpr auto kCompleted = "completed";
  static constexpr auto kFailed = "failed";
};

// One conversation of an agent with a model.
struct AgentRun {
  uint64_t id = 0;
  std::string run_id;
  std::string agent_id;
  std::string agent_name;
  std::string trigger_mode;  // An AgentRunMode.
  std::string trigger_source;
  std::string task_id;
  std::string event_id;
  std::string status;  // An AgentRunStatus.
  std::optional<Time> started_at;
  std::optional<Time> completed_at;
  int64_t duration_ms = 0;
  int64_t token_used = 0;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  double cost = 0;  // In yuan.
  std::string result;
  std::string error;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  std::string project_id;  // Confines the run to its project on a multi-project host.

  // Not stored: filled in by the service that returns the record.
  int64_t cache_read_tokens = 0;

  static const db::Table<AgentRun>& Table();
};

// The runs of an agent, or of one of its skills, summed over a window of time.
struct AgentRunStats {
  uint64_t id = 0;
  std::string stats_id;
  std::string agent_id;
  std::string skill_id;
  std::string agent_name;
  Time window_start;
  Time window_end;
  std::string window_type;
  int64_t total_runs = 0;
  int64_t success_runs = 0;
  int64_t failed_runs = 0;
  double success_rate = 0;  // Percentage of successful runs.
  double avg_duration_ms = 0;
  double p50_duration_ms = 0;
  double p95_duration_ms = 0;
  double p99_duration_ms = 0;
  int64_t max_duration_ms = 0;
  int64_t min_duration_ms = 0;
  double avg_tokens_used = 0;
  int64_t total_tokens_used = 0;
  double total_cost = 0;  // In yuan.
  double avg_cost = 0;    // In yuan.
  double avg_quality_score = 0;
  double avg_user_rating = 0;
  double rework_rate = 0;  // Percentage of runs with rework.
  std::string top_errors;  // JSON object from the most frequent errors to their counts.
  std::string metadata;    // JSON object.
  Time created_at;

  static const db::Table<AgentRunStats>& Table();
};

}  // namespace loom::corvane::model
