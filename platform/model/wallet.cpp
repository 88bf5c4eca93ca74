/*
 * Describes the wallet tables to the database layer, column by column. Each Table() builds its
 * description in a function-local static on the first call and hands out a reference to that one
 * object from then on, so callers share it and C++ guarantees that racing first calls build it
 * once.
 */
#include "platform/model/wallet.h"

namespace loom::platform::model {

const db::Table<PlatformBalance>& PlatformBalance::Table() {
  // A user has one wallet, hence the unique user_id. Decimal(12, 4) keeps twelve digits, four of
  // them after the point: amounts stay below 100000000, and finer fractions of the record's double
  // are not stored.
  static const db::Table<PlatformBalance> table{
      "platform_balances",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(user_id).NotNull().Unique(),
          COLUMN(balance).Decimal(12, 4).NotNull().Default(0),
          COLUMN(total_in).Decimal(12, 4).Default(0),
          COLUMN(total_out).Decimal(12, 4).Default(0),
          COLUMN(alert_threshold).Decimal(12, 4).Default(0),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<PlatformTransaction>& PlatformTransaction::Table() {
  // Here user_id is indexed but not unique, since one wallet has many journal lines.
  static const db::Table<PlatformTransaction> table{
      "platform_transactions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(user_id).NotNull().Index(),
          COLUMN(company_id).Index(),
          COLUMN(project_id).Index(),
          COLUMN(type).Varchar(16).NotNull().Index(),
          COLUMN(category).Varchar(32).NotNull().Index(),
          COLUMN(amount).Decimal(12, 4).NotNull(),
          COLUMN(balance_after).Decimal(12, 4).NotNull(),
          COLUMN(description).Varchar(512),
          COLUMN(reference).Varchar(128).Index(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<BalanceAlertRecord>& BalanceAlertRecord::Table() {
  // Neither index is unique, so a project can gather several alerts over time.
  static const db::Table<BalanceAlertRecord> table{
      "balance_alert_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(user_id).NotNull().Index(),
          COLUMN(project_id).NotNull().Index(),
          COLUMN(alert_type).Varchar(16).Default(AlertType::kThreshold),
          COLUMN(balance).Decimal(12, 4),
          COLUMN(message).Varchar(512),
          COLUMN(notified).Default(false),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::platform::model
