/*
 * Describes the tables for the tasks on which the loop spends rounds and for the notes that a task
 * hands to its next round. Progress rows find their task by project_id and the string task_id, not
 * by the numeric id. Both tables have a round_count of their own, so code that changes one does
 * not change the other.
 */
#include "corvane/model/auto_ops_task.h"

namespace loom::corvane::model {

// The task_id is unique by itself, not per project, so two projects cannot use the same one. A row
// that names nothing else starts as a pending P1 task with weight 1 and a limit of 7200 seconds,
// two hours a round. In a fresh struct the weight and limit are 0 instead. The finished flag is a
// column apart from status, so a change of one has to keep the other in step.
const db::Table<AutoOpsTask>& AutoOpsTask::Table() {
  static const db::Table<AutoOpsTask> table{
      "auto_ops_tasks",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_aot_project_status").NotNull(),
          COLUMN(task_id).Varchar(64).Unique().NotNull(),
          COLUMN(name).Varchar(255).NotNull(),
          COLUMN(desc),
          COLUMN(done_when),
          COLUMN(priority).Varchar(4).Index().Default(TaskPriority::kP1),
          COLUMN(time_slice_weight).Default(1),
          COLUMN(engine_type).Varchar(16).Default(EngineType::kLoop),
          COLUMN(time_limit).Default(7200),
          COLUMN(prompt_override),
          COLUMN(role_id).Varchar(64).Index(),
          COLUMN(kb_ids).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(model).Varchar(64),
          COLUMN(task_kind).Varchar(16).Default("general"),
          COLUMN(ref_task_id).Varchar(64).Index(),
          COLUMN(use_test_playbook).Default(false),
          COLUMN(status).Varchar(16).Index().Default(TaskStatus::kPending),
          COLUMN(finished).Index().Default(false),
          COLUMN(finished_at),
          COLUMN(total_elapsed).Default(0),
          COLUMN(round_count).Default(0),
          COLUMN(fail_count).Default(0),
          COLUMN(redo_count).Default(0),
          COLUMN(reject_count).Default(0),
          COLUMN(reason),
          COLUMN(interrupt_reason).Varchar(32),
          COLUMN(suspended_at),
          COLUMN(resume_mode).Varchar(16).Default(""),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// The shared index on project and task serves finding a task's notes. It is not unique, so the
// table does not itself hold a task to one row.
const db::Table<AutoOpsProgress>& AutoOpsProgress::Table() {
  static const db::Table<AutoOpsProgress> table{
      "auto_ops_progress",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_aop_project_task").NotNull(),
          COLUMN(task_id).Varchar(64).Index("idx_aop_project_task").NotNull(),
          COLUMN(progress_text),
          COLUMN(task_summary),
          COLUMN(round_count).Default(0),
          COLUMN(last_round_no).Default(0),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
