/*
 * Describes how queued tasks and their log lines are stored in PostgreSQL, with one static
 * description per record, built on first use. A log line refers to its task by the text task_id
 * and not by the numeric id. That text is unique among tasks but merely indexed among log lines,
 * so one task can have many lines.
 */
#include "corvane/model/task_queue.h"

namespace loom::corvane::model {

const db::Table<TaskQueue>& TaskQueue::Table() {
  // On insert a zero takes the column default, so priority 0 becomes 5 and max_retries 0 becomes
  // 3. The JSON columns are filled on creation because empty text is not valid jsonb.
  static const db::Table<TaskQueue> table{
      "task_queue",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(task_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_id).Varchar(64).Index().Default(""),
          COLUMN(parent_task_id).Varchar(64).Index(),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(description),
          COLUMN(task_type).Varchar(64).NotNull(),
          COLUMN(priority).Default(5),
          COLUMN(status).Varchar(32).Index().Default(QueuedTaskStatus::kPending),
          COLUMN(agent_role).Varchar(64),
          COLUMN(agent_id).Varchar(64),
          COLUMN(input_data).Jsonb().Default("{}").FillOnCreate("{}"),
          COLUMN(kb_ids).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(injected_data).Jsonb().Default("{}").FillOnCreate("{}"),
          COLUMN(output_data).Jsonb().Default("{}").FillOnCreate("{}"),
          COLUMN(error_msg),
          COLUMN(retry_count).Default(0),
          COLUMN(max_retries).Default(3),
          COLUMN(approved_by).Varchar(64),
          COLUMN(assigned_at),
          COLUMN(started_at),
          COLUMN(completed_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<AgentTaskLog>& AgentTaskLog::Table() {
  // Index names share one namespace across the tables, so the two given here must not be used by
  // another table. An empty meta is filled on saving and not just on creation, so clearing it
  // later still stores valid JSON.
  static const db::Table<AgentTaskLog> table{
      "agent_task_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(task_id).Varchar(64).Index("idx_agent_task_log_task_id").NotNull(),
          COLUMN(level).Varchar(16).Default("info"),
          COLUMN(event_type).Varchar(32).Default("log"),
          COLUMN(message),
          COLUMN(meta).Jsonb().FillOnSave("{}"),
          COLUMN(created_at).Index("idx_agent_task_log_created"),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
