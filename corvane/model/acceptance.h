#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/engine_type.h"

namespace loom::corvane::model {

// The verdict on a task's output.
struct AcceptanceStatus {
  static constexpr auto kPass = "pass";
  static constexpr auto kRedo = "redo";
  static constexpr auto kReject = "reject";
  static constexpr auto kEscalated = "escalated";
  static constexpr auto kPending = "pending";
};

// A person's answer to a verdict.
struct HumanReviewStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kApproved = "approved";
  static constexpr auto kRejected = "rejected";
};

// The independent check of a task's output.
struct AcceptanceRecord {
  uint64_t id = 0;
  std::string accept_id;
  std::string project_id;
  std::string task_id;
  std::string round_id;
  std::string executor_id;
  std::string acceptor_id;
  std::string verdict;  // An AcceptanceStatus.
  double score = 0;     // From 0.0 to 99.9.
  std::string report;
  std::string reasons;         // JSON list.
  std::string evidence_paths;  // JSON list.
  bool std_sampled = false;
  bool human_required = false;
  std::string human_status;  // A HumanReviewStatus.
  std::string human_handler;
  std::string human_reply;
  int64_t token_input = 0;
  int64_t token_output = 0;
  double cost = 0;  // In yuan.
  Time created_at;
  std::optional<Time> resolved_at;

  static const db::Table<AcceptanceRecord>& Table();
};

// One test run of a change that auto-ops made.
struct TestRunRecord {
  uint64_t id = 0;
  std::string test_id;
  std::string project_id;
  std::string task_id;
  std::string change_desc;
  std::string goal;
  std::string engine_type;  // An EngineType.
  bool passed = false;
  std::string result_tail;
  std::string error_msg;
  int64_t duration_ms = 0;
  Time created_at;

  static const db::Table<TestRunRecord>& Table();
};

}  // namespace loom::corvane::model
