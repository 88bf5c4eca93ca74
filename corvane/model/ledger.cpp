/*
 * Maps a project's money movements and its budget alerts to their tables. Both refer to the
 * project by a number, unlike the knowledge tables, which use a string.
 */
#include "corvane/model/ledger.h"

namespace loom::corvane::model {

const db::Table<ProjectLedger>& ProjectLedger::Table() {
  // `amount` has twelve digits, four of them after the point, so the largest value is
  // 99999999.9999. It carries no sign of its own: whether it adds or subtracts depends on `type`,
  // which sums must take into account.
  static const db::Table<ProjectLedger> table{
      "project_ledger",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Index().NotNull(),
          COLUMN(type).Varchar(16).Index().NotNull(),
          COLUMN(category).Varchar(32).Index().NotNull(),
          COLUMN(amount).Decimal(12, 4).NotNull(),
          COLUMN(description).Varchar(512),
          COLUMN(reference).Varchar(128).Index(),
          COLUMN(occurred_at).Index(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<BudgetAlert>& BudgetAlert::Table() {
  // `used_pct` is a percentage, so 85.5 means 85.5 percent, not 0.855. Its column allows for
  // values far above 100.
  static const db::Table<BudgetAlert> table{
      "budget_alerts",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Index().NotNull(),
          COLUMN(threshold).Decimal(14, 4).NotNull(),
          COLUMN(used_pct).Decimal(14, 4),
          COLUMN(message).Varchar(512),
          COLUMN(status).Varchar(16).Index().Default(BudgetAlertStatus::kPending),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
