#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// Whether a flow is in use.
struct FlowStatus {
  static constexpr auto kDraft = "draft";
  static constexpr auto kActive = "active";
  static constexpr auto kInactive = "inactive";
};

// A flow, as its author wrote it in YAML.
struct FlowDefinition {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it last, whose take of
  // the host it counts in; empty for the engine's own and what came before. Never shown.
  std::string charged_project_id;
  std::string flow_id;
  std::string name;
  int64_t version = 0;
  std::string description;
  std::string yaml_content;
  std::string nodes_json;  // The parsed nodes as JSON.
  std::string status;      // A FlowStatus.
  std::string created_by;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<FlowDefinition>& Table();
};

// The state of a flow's run.
struct FlowInstanceStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kRunning = "running";
  static constexpr auto kWaitingApproval = "waiting_approval";
  static constexpr auto kWaitingOffline = "waiting_offline";
  static constexpr auto kCompleted = "completed";
  static constexpr auto kFailed = "failed";
  static constexpr auto kRejected = "rejected";
  static constexpr auto kComplianceBlock = "compliance_block";
};

// One run of a flow.
struct FlowInstance {
  uint64_t id = 0;
  std::string instance_id;
  std::string flow_id;
  int64_t flow_version = 0;
  std::string project_id;
  std::string task_id;
  std::string current_node_id;
  std::string status;   // A FlowInstanceStatus.
  std::string context;  // JSON object of the instance's variables.
  std::string history;  // JSON list of the nodes passed.
  std::string error_message;
  std::optional<Time> started_at;
  std::optional<Time> completed_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<FlowInstance>& Table();
};

}  // namespace loom::corvane::model
