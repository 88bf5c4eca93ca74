/*
 * Describes two tables to the database layer: what each role used, earned and achieved on a day,
 * and what one role charges another per unit. Each Table() builds its description at the first
 * call and hands out the same object afterwards. The column lists mirror the structs, so a member
 * added there needs its entry here as well.
 */
#include "corvane/model/amoeba.h"

namespace loom::corvane::model {

// Project, role and date share one unique index, so a role has at most one row a day in a project
// and later figures must go into that row. NotNull is part of this rule, since SQL by default lets
// rows with nulls repeat in a unique index.
const db::Table<AmoebaDailyStat>& AmoebaDailyStat::Table() {
  static const db::Table<AmoebaDailyStat> table{
      "amoeba_daily_stats",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Unique("idx_amoeba_role_day").NotNull(),
          COLUMN(role_id).Varchar(64).Unique("idx_amoeba_role_day").NotNull(),
          COLUMN(stat_date).Varchar(10).Unique("idx_amoeba_role_day").NotNull(),
          COLUMN(token_input).Default(0),
          COLUMN(token_output).Default(0),
          COLUMN(token_cache_read).Default(0),
          COLUMN(token_cost).Decimal(14, 6).Default(0),
          COLUMN(other_cost).Decimal(14, 6).Default(0),
          COLUMN(value_attributed).Decimal(14, 6).Default(0),
          COLUMN(unit_token_value).Decimal(14, 6).Default(0),
          COLUMN(leads_attributed).Default(0),
          COLUMN(revenue_attributed).Decimal(14, 6).Default(0),
          COLUMN(code_lines_attributed).Default(0),
          COLUMN(task_count).Default(0),
          COLUMN(success_count).Default(0),
          COLUMN(rework_count).Default(0),
          COLUMN(internal_income).Decimal(14, 6).Default(0),
          COLUMN(internal_cost).Decimal(14, 6).Default(0),
          COLUMN(created_at),
      },
  };
  return table;
}

// Decimal(12, 6) leaves six digits before the point, so the highest price is 999999.999999. Price
// has no default and must be given.
const db::Table<AmoebaInternalPrice>& AmoebaInternalPrice::Table() {
  static const db::Table<AmoebaInternalPrice> table{
      "amoeba_internal_prices",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(provider_role).Varchar(64).Index().NotNull(),
          COLUMN(consumer_role).Varchar(64).Index().NotNull(),
          COLUMN(price_unit).Varchar(16).Default("token"),
          COLUMN(price).Decimal(12, 6).NotNull(),
          COLUMN(enabled),
          COLUMN(created_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
