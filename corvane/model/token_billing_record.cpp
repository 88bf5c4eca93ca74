/*
 * Describes how billed items are stored in PostgreSQL, in a table that has neither an update time
 * nor a soft-delete column.
 */
#include "corvane/model/token_billing_record.h"

namespace loom::corvane::model {

const db::Table<TokenBillingRecord>& TokenBillingRecord::Table() {
  // Fourteen digits with six after the point leave eight before it, so the largest cost is
  // 99999999.999999. Smaller fractions are rounded: 0.0000014 is stored as 0.000001.
  static const db::Table<TokenBillingRecord> table{
      "token_billing_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_tbr_project_time").NotNull(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(round_id).Index(),
          COLUMN(role_id).Varchar(64).Index(),
          COLUMN(log_ref).Varchar(512).Index(),
          COLUMN(input_tokens).Default(0),
          COLUMN(output_tokens).Default(0),
          COLUMN(cache_read_tokens).Default(0),
          COLUMN(cost).Decimal(14, 6).Default(0),
          COLUMN(unit_price_snapshot).Jsonb().Default("{}").FillOnCreate("{}"),
          COLUMN(billed_at).Index(),
          COLUMN(created_at),
          COLUMN(platform_reported_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
