#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The outside services that connectors reach.
struct ConnectorType {
  static constexpr auto kDingtalk = "dingtalk";
  static constexpr auto kDiscord = "discord";
  static constexpr auto kEmail = "email";
  static constexpr auto kFeishu = "feishu";
  static constexpr auto kSlack = "slack";
  static constexpr auto kTelegram = "telegram";
  static constexpr auto kTwitter = "twitter";
  static constexpr auto kPolymarket = "polymarket";
};

// How a connector offers its tools.
struct ConnectorProtocol {
  static constexpr auto kMcp = "mcp";
};

// Whether a connector may write, and whether a person reviews each write.
struct PermissionMode {
  static constexpr auto kRead = "read";
  static constexpr auto kWriteReview = "write_review";
  static constexpr auto kWriteAuto = "write_auto";
};

// Only an active connector takes calls.
struct ConnectorStatus {
  static constexpr auto kInactive = "inactive";
  static constexpr auto kActive = "active";
  static constexpr auto kError = "error";
};

// One version of a link to an outside service.
struct Connector {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it last, whose take of
  // the host it counts in; empty for the engine's own and what came before. Never shown.
  std::string charged_project_id;
  std::string connector_id;
  int64_t version = 0;
  std::string name;
  std::string type;      // A ConnectorType.
  std::string protocol;  // A ConnectorProtocol.
  std::string description;
  std::string tool_definitions;  // JSON list.
  std::string config;            // JSON object of the connector's settings and credentials.
  std::string permission;        // A PermissionMode.
  std::string data_scope;
  std::string review_policy;
  std::string status;  // A ConnectorStatus.
  std::string last_error;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Connector>& Table();
};

// Whether a rollback has undone a snapshot.
struct ConnectorVersionStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kRolledBack = "rolled_back";
};

// A snapshot of a connector, kept for rollback.
struct ConnectorVersion {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it last, whose take of
  // the host it counts in; empty for the engine's own and what came before. Never shown.
  std::string charged_project_id;
  std::string connector_id;
  int64_t version = 0;
  std::string name;
  std::string type;
  std::string config_snapshot;    // JSON.
  std::string tool_definitions;   // JSON list.
  std::string permission_config;  // JSON.
  std::string status;             // A ConnectorVersionStatus.
  std::string created_by;
  std::string note;
  Time created_at;

  static const db::Table<ConnectorVersion>& Table();
};

// Whether a connector call changes anything outside.
struct ToolDirection {
  static constexpr auto kRead = "read";
  static constexpr auto kWrite = "write";
};

// The state of an audited call.
struct ConnectorCallStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kApproved = "approved";
  static constexpr auto kRejected = "rejected";
  static constexpr auto kExecuted = "executed";
  static constexpr auto kFailed = "failed";
};

// One connector call, including a write that waits for review.
struct ConnectorAuditLog {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it last, whose take of
  // the host it counts in; empty for the engine's own and what came before. Never shown.
  std::string charged_project_id;
  std::string connector_id;
  std::string agent_id;
  std::string task_id;
  std::string action;
  std::string direction;                     // A ToolDirection.
  std::string status;                        // A ConnectorCallStatus.
  std::optional<std::string> request;        // JSON.
  std::optional<std::string> response;       // JSON.
  std::optional<std::string> raw_request;    // The request as given.
  std::optional<std::string> params_sha256;  // Hex SHA-256 of the request parameters.
  std::string reviewer_id;
  std::optional<Time> reviewed_at;
  std::string review_note;
  Time created_at;

  static const db::Table<ConnectorAuditLog>& Table();
};

// Says that an agent may use a connector.
struct AgentConnector {
  uint64_t id = 0;
  std::string agent_id;
  std::string connector_id;
  std::string scope;
  Time created_at;

  static const db::Table<AgentConnector>& Table();
};

}  // namespace loom::corvane::model
