/*
 * Describes where the state of a project's loop is kept: one row of counters, flags and pause
 * details, and separate rows for the slots of its round schedule. Both are tied to the project by
 * project_id.
 */
#include "corvane/model/auto_ops_meta.h"

namespace loom::corvane::model {

// The unique project_id allows one state row per project, so the state must be updated in place.
// The review interval is 20 rounds by column default but 0 in a fresh struct, which matters to
// code that uses a struct before it is stored.
const db::Table<AutoOpsMeta>& AutoOpsMeta::Table() {
  static const db::Table<AutoOpsMeta> table{
      "auto_ops_meta",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Unique().NotNull(),
          COLUMN(run_count).Default(0),
          COLUMN(task_run_count).Default(0),
          COLUMN(task_run_counts).Jsonb().Default("{}").FillOnCreate("{}"),
          COLUMN(review_fail_count).Default(0),
          COLUMN(free_mode).Default(false),
          COLUMN(last_review_round).Default(0),
          COLUMN(review_every_rounds).Default(20),
          COLUMN(review_requested).Default(false),
          COLUMN(free_round_count).Default(0),
          COLUMN(schedule_json).Jsonb(),
          COLUMN(guard_paused).Index().Default(false),
          COLUMN(guard_pause_reason).Varchar(255).Default(""),
          COLUMN(guard_paused_at),
          COLUMN(updated_at),
          COLUMN(created_at),
      },
  };
  return table;
}

// Project and slot share one index, which serves looking up a slot within a project. A task may
// fill several slots, as task_id is not unique.
const db::Table<AutoOpsSchedule>& AutoOpsSchedule::Table() {
  static const db::Table<AutoOpsSchedule> table{
      "auto_ops_schedules",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_aos_project_slot").NotNull(),
          COLUMN(slot).Index("idx_aos_project_slot").NotNull(),
          COLUMN(task_id).Varchar(64).NotNull(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
