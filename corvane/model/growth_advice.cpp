/*
 * Maps GrowthAdvice onto growth_advice, where one row carries the proposal, its estimated costs,
 * the evidence for it and the decision taken.
 */
#include "corvane/model/growth_advice.h"

namespace loom::corvane::model {

// Advice starts as pending, the only state from which it can be accepted, and counts as required
// unless told otherwise. Both estimates are rounded to two decimals and stay below ten thousand
// million yuan; the change in total cost may be negative, as Decimal keeps the sign.
const db::Table<GrowthAdvice>& GrowthAdvice::Table() {
  static const db::Table<GrowthAdvice> table{
      "growth_advice",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(advice_id).Varchar(64).Unique().NotNull(),
          COLUMN(type).Varchar(32).Index().NotNull(),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(reason),
          COLUMN(role_key).Varchar(64),
          COLUMN(role_name).Varchar(128),
          COLUMN(responsibility),
          COLUMN(skills_draft).Jsonb(),
          COLUMN(est_monthly_cost).Decimal(12, 2).Default(0),
          COLUMN(est_total_cost_change).Decimal(12, 2).Default(0),
          COLUMN(benchmark),
          COLUMN(priority).Varchar(16).Default(AdvicePriority::kRequired),
          COLUMN(status).Varchar(16).Index().Default(AdviceStatus::kPending),
          COLUMN(cooldown_until),
          COLUMN(applied_at),
          COLUMN(applied_by).Varchar(64),
          COLUMN(decided_by).Varchar(64),
          COLUMN(evidence).Jsonb(),
          COLUMN(source_round).Index(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
