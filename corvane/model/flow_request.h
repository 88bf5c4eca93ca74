#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// A person's answer to an approval request or a compliance finding.
struct ReviewStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kApproved = "approved";
  static constexpr auto kRejected = "rejected";
};

// An approval that a flow asks of a person.
struct ApprovalRequest {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote its texts last, whose take
  // of the host they count in; empty for what came before. Never shown.
  std::string charged_project_id;
  std::string request_id;
  std::string instance_id;
  std::string task_id;
  std::string node_id;
  std::string approver;
  std::string title;
  std::string description;
  std::string payload;  // JSON object with the details.
  std::string priority;
  bool is_simple = false;
  std::string status;  // A ReviewStatus.
  std::string reviewed_by;
  std::string review_comment;
  std::optional<Time> expires_at;
  std::optional<Time> reviewed_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ApprovalRequest>& Table();
};

// A compliance finding raised while a flow ran, with its review.
struct ComplianceLog {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote its texts last, whose take
  // of the host they count in; empty for what came before. Never shown.
  std::string charged_project_id;
  std::string log_id;
  std::string instance_id;
  std::string task_id;
  std::string node_id;
  std::string trigger;
  std::string layer;
  std::string content;
  std::string rule_pattern;
  std::string action;
  std::string severity;
  std::string status;  // A ReviewStatus.
  std::string reviewer;
  std::string review_comment;
  std::optional<Time> notified_at;
  std::optional<Time> resolved_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ComplianceLog>& Table();
};

// The state of an offline task.
struct OfflineTaskStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kInProgress = "in_progress";
  static constexpr auto kCompleted = "completed";
  static constexpr auto kRejected = "rejected";
  static constexpr auto kNeedHelp = "need_help";
};

// Work that a flow hands to a person outside the engine. Its thread is the list that
// `thread_context` holds followed by its OfflineTaskMessage rows.
struct OfflineTask {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request created it, whose take of the
  // host its own texts count in; empty for what came before. Never shown.
  std::string charged_project_id;
  std::string task_id;
  std::string instance_id;
  std::string node_id;
  std::string title;
  std::string description;
  std::string assignee;
  std::optional<Time> deadline;
  std::string priority;
  std::string web_url;
  std::string feishu_msg_id;
  std::string feishu_thread;
  std::string telegram_msg_id;
  std::string status;  // An OfflineTaskStatus.
  std::string feedback;
  // Likewise for `feedback`: the project whose request closed the task with it. Never shown.
  std::string feedback_project_id;
  // JSON list of the thread's messages: stored, those given at creation or kept before messages
  // had rows of their own; as shown, the whole thread.
  std::string thread_context;
  std::optional<Time> completed_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<OfflineTask>& Table();
};

// A message appended to an offline task's thread, which the thread shows as the JSON object
// {role, content, timestamp}.
struct OfflineTaskMessage {
  uint64_t id = 0;  // In the order of the thread.
  // On an engine of several projects, the project whose request appended it. Never shown.
  std::string charged_project_id;
  std::string task_id;
  std::string role;
  std::string content;
  std::string timestamp;  // RFC 3339, as it was appended.
  // The bytes that the message adds to its thread's JSON text: its object and the ", " or the
  // brackets beside it. Never shown.
  int64_t thread_bytes = 0;
  Time created_at;

  static const db::Table<OfflineTaskMessage>& Table();
};

}  // namespace loom::corvane::model
