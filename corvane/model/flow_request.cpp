/*
 * Maps what a flow asks of people onto four tables: approvals, compliance findings, offline tasks
 * and the messages of those tasks. The first three link to a run through instance_id and node_id,
 * while a message reaches its run only through its task. Each table also has a hidden, indexed
 * charged_project_id, which names the project whose take of the host the row's texts count in.
 * That column serves accounting, so it must stay Hidden and is not the place to look up a run's
 * project.
 */
#include "corvane/model/flow_request.h"

namespace loom::corvane::model {

// A new request starts as pending, in the same ReviewStatus values that compliance findings use,
// so a change to those constants touches both tables. The default priority is a plain literal
// here, with no constant to keep it in step with.
const db::Table<ApprovalRequest>& ApprovalRequest::Table() {
  static const db::Table<ApprovalRequest> table{
      "approval_requests",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(request_id).Varchar(64).Unique().NotNull(),
          COLUMN(instance_id).Varchar(64).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(node_id).Varchar(64),
          COLUMN(approver).Varchar(64),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(description),
          COLUMN(payload).Jsonb(),
          COLUMN(priority).Varchar(32).Default("normal"),
          COLUMN(is_simple).Default(false),
          COLUMN(status).Varchar(32).Index().Default(ReviewStatus::kPending),
          COLUMN(reviewed_by).Varchar(64),
          COLUMN(review_comment),
          COLUMN(expires_at),
          COLUMN(reviewed_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// trigger, layer, content and action are NotNull without a default, so whoever raises a finding
// has to supply them. NotNull doesn't demand text: an empty std::string is not a null.
const db::Table<ComplianceLog>& ComplianceLog::Table() {
  static const db::Table<ComplianceLog> table{
      "compliance_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(log_id).Varchar(64).Unique().NotNull(),
          COLUMN(instance_id).Varchar(64).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(node_id).Varchar(64),
          COLUMN(trigger).Varchar(64).NotNull(),
          COLUMN(layer).Varchar(32).NotNull(),
          COLUMN(content).NotNull(),
          COLUMN(rule_pattern).Varchar(255),
          COLUMN(action).Varchar(32).NotNull(),
          COLUMN(severity).Varchar(32).Default("high"),
          COLUMN(status).Varchar(32).Default(ReviewStatus::kPending),
          COLUMN(reviewer).Varchar(64),
          COLUMN(review_comment),
          COLUMN(notified_at),
          COLUMN(resolved_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// Two projects can be charged for one row: charged_project_id for the task's own texts and
// feedback_project_id for the feedback, since another project's request may close the task.
// Merging the columns would put one project's bytes on the other.
const db::Table<OfflineTask>& OfflineTask::Table() {
  static const db::Table<OfflineTask> table{
      "offline_tasks",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(task_id).Varchar(64).Unique().NotNull(),
          COLUMN(instance_id).Varchar(64).Index(),
          COLUMN(node_id).Varchar(64),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(description),
          COLUMN(assignee).Varchar(64),
          COLUMN(deadline),
          COLUMN(priority).Varchar(32).Default("normal"),
          COLUMN(web_url).Varchar(512),
          COLUMN(feishu_msg_id).Varchar(128),
          COLUMN(feishu_thread).Varchar(128),
          COLUMN(telegram_msg_id).Varchar(128),
          COLUMN(status).Varchar(32).Index().Default(OfflineTaskStatus::kPending),
          COLUMN(feedback),
          COLUMN(feedback_project_id).Varchar(64).Index().Hidden(),
          COLUMN(thread_context).Jsonb(),
          COLUMN(completed_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// task_id repeats here, one row for each message, and id gives the order of the thread. timestamp
// is text and can't replace id for sorting: 09:00+08:00 is earlier than 02:00Z but sorts after it.
// thread_bytes counts a message's object with its separator or brackets, so an object of 60 bytes
// counts as 62 either way.
const db::Table<OfflineTaskMessage>& OfflineTaskMessage::Table() {
  static const db::Table<OfflineTaskMessage> table{
      "offline_task_messages",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(task_id).Varchar(64).Index().NotNull(),
          COLUMN(role),
          COLUMN(content),
          COLUMN(timestamp).Varchar(64),
          COLUMN(thread_bytes).Hidden(),
          COLUMN(created_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
