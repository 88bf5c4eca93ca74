/*
 * Maps the two records of checked work, acceptance verdicts and test runs, to their PostgreSQL
 * tables. Each Table() builds one description on its first call and returns the same object from
 * then on, so callers may keep the reference. The column types set limits that the plain C++
 * fields do not show.
 */
#include "corvane/model/acceptance.h"

namespace loom::corvane::model {

// score keeps one decimal and at most 99.9, so 87.25 loses its last digit. cost keeps four
// decimals below a million. human_status has a default of pending, but verdict has none.
const db::Table<AcceptanceRecord>& AcceptanceRecord::Table() {
  static const db::Table<AcceptanceRecord> table{
      "acceptance_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(accept_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(task_id).Varchar(64).Index().NotNull(),
          COLUMN(round_id).Varchar(64).Index(),
          COLUMN(executor_id).Varchar(64).NotNull(),
          COLUMN(acceptor_id).Varchar(64).NotNull(),
          COLUMN(verdict).Varchar(16).Index().NotNull(),
          COLUMN(score).Decimal(3, 1),
          COLUMN(report),
          COLUMN(reasons).Jsonb().Default("[]"),
          COLUMN(evidence_paths).Jsonb().Default("[]"),
          COLUMN(std_sampled).Default(false),
          COLUMN(human_required).Default(false),
          COLUMN(human_status).Varchar(16).Default(HumanReviewStatus::kPending),
          COLUMN(human_handler).Varchar(64),
          COLUMN(human_reply),
          COLUMN(token_input).Default(0),
          COLUMN(token_output).Default(0),
          COLUMN(cost).Decimal(10, 4).Default(0),
          COLUMN(created_at),
          COLUMN(resolved_at),
      },
  };
  return table;
}

// test_id is the unique key. project_id and task_id are indexed but may be null, unlike in
// acceptance_records.
const db::Table<TestRunRecord>& TestRunRecord::Table() {
  static const db::Table<TestRunRecord> table{
      "test_run_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(test_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(change_desc),
          COLUMN(goal),
          COLUMN(engine_type).Varchar(16),
          COLUMN(passed).Index().Default(false),
          COLUMN(result_tail),
          COLUMN(error_msg),
          COLUMN(duration_ms).Default(0),
          COLUMN(created_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
