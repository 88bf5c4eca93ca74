/*
 * Describes the tables that follow a round from its start to its bills. AutoOpsRound is the round
 * itself, and the other three refer to it by round_id: TaskLogBinding ties it to session logs,
 * UnbilledRound holds what billing still needs, and RoundLogCursor marks how far each log has been
 * billed. Reading and billing progress are separate, tail_offset for the one and billed_offset for
 * the other, so neither may stand in for the other.
 */
#include "corvane/model/auto_ops_round.h"

namespace loom::corvane::model {

// A row begins as a running task round, with end_time null until an end is recorded. Cost keeps
// four decimals, so 0.00004 yuan is stored as 0.
const db::Table<AutoOpsRound>& AutoOpsRound::Table() {
  static const db::Table<AutoOpsRound> table{
      "auto_ops_rounds",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_aor_project_round").NotNull(),
          COLUMN(round_no).Index("idx_aor_project_round").NotNull(),
          COLUMN(mode).Varchar(16).Index().Default(RoundMode::kTask),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(status).Varchar(16).Default(RoundStatus::kRunning),
          COLUMN(engine_type).Varchar(16),
          COLUMN(elapsed_sec).Default(0),
          COLUMN(start_time).Index(),
          COLUMN(end_time),
          COLUMN(log_path).Varchar(512),
          COLUMN(run_id).Varchar(64).Index(),
          COLUMN(input_tokens).Default(0),
          COLUMN(output_tokens).Default(0),
          COLUMN(cache_read_tokens).Default(0),
          COLUMN(cost).Decimal(10, 4).Default(0),
          COLUMN(reason),
          COLUMN(error_msg),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

// The round_id is indexed but not unique, so a round may be bound to several logs.
const db::Table<TaskLogBinding>& TaskLogBinding::Table() {
  static const db::Table<TaskLogBinding> table{
      "task_log_bindings",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(round_id).Index().NotNull(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(source_path).Varchar(512),
          COLUMN(file_name).Varchar(255),
          COLUMN(tail_offset).Default(0),
          COLUMN(status).Varchar(16).Default(LogBindingStatus::kActive),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// The unique round_id keeps a round from being queued for billing twice. A row starts with ended
// false, which is how a round cut short by a crash still reads after a restart.
const db::Table<UnbilledRound>& UnbilledRound::Table() {
  static const db::Table<UnbilledRound> table{
      "unbilled_rounds",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(round_id).Unique().NotNull(),
          COLUMN(task_id).Varchar(64),
          COLUMN(role_id).Varchar(64),
          COLUMN(session_dir).Varchar(512),
          COLUMN(session_bucket).Varchar(255),
          COLUMN(started_at),
          COLUMN(ended).Default(false),
          COLUMN(session_log).Varchar(512),
          COLUMN(estimated_input).Default(0),
          COLUMN(estimated_output).Default(0),
          COLUMN(failed_opens).Default(0),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

// Round and log path together are unique, so each log of a round has one cursor. The path is
// compared as text: the same file under another spelling would get a second cursor that starts at
// 0, and its lines would be billed again.
const db::Table<RoundLogCursor>& RoundLogCursor::Table() {
  static const db::Table<RoundLogCursor> table{
      "round_log_cursors",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(round_id).Unique("idx_round_log_cursor").NotNull(),
          COLUMN(session_log).Varchar(512).Unique("idx_round_log_cursor").NotNull(),
          COLUMN(billed_offset).Default(0),
          COLUMN(billed_lines).Default(0),
          COLUMN(usage_seen).Default(false),
          COLUMN(accepted).Default(false),
          COLUMN(refused).Default(false),
          COLUMN(updated_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
