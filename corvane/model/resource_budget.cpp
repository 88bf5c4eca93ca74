/*
 * Describes how a project's budget and the consumption charged to it are stored. The budget row
 * holds limits, running costs, reset times and the meltdown state, while consumption rows hold the
 * single charges. Nothing here adds a charge to the running costs, so the code that records
 * consumption has to keep both in step. In both tables project_id is a number, whereas the report
 * tables hold it as text.
 */
#include "corvane/model/resource_budget.h"

namespace loom::corvane::model {

const db::Table<ResourceBudget>& ResourceBudget::Table() {
  // The thresholds default to rising percentages and must keep that order for the verdicts to rise
  // in severity. With a limit of 200 yuan, 80, 90 and 95 percent are reached at 160, 180 and 190
  // yuan. The struct itself starts them at 0, so an object that was never stored or loaded does
  // not show these defaults.
  static const db::Table<ResourceBudget> table{
      "resource_budgets",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
          COLUMN(project_id).Unique().NotNull(),
          COLUMN(daily_budget).Default(0),
          COLUMN(weekly_budget).Default(0),
          COLUMN(monthly_budget).Default(0),
          COLUMN(total_budget_cap).Default(0),
          COLUMN(current_daily_cost).Default(0),
          COLUMN(current_weekly_cost).Default(0),
          COLUMN(current_monthly_cost).Default(0),
          COLUMN(total_cost).Default(0),
          COLUMN(last_daily_reset),
          COLUMN(last_weekly_reset),
          COLUMN(last_monthly_reset),
          COLUMN(warn_threshold_percent).Default(80),
          COLUMN(limit_threshold_percent).Default(90),
          COLUMN(meltdown_threshold_percent).Default(95),
          COLUMN(is_meltdown).Default(false),
          COLUMN(meltdown_at),
          COLUMN(meltdown_reason).Varchar(512),
          COLUMN(meltdown_override_until),
          COLUMN(meltdown_overridden_by).Varchar(64),
          COLUMN(enabled).Default(true),
      },
  };
  return table;
}

const db::Table<ResourceConsumption>& ResourceConsumption::Table() {
  // The index on agent_run_id is not unique, so a run may have several rows and its total cost is
  // their sum.
  static const db::Table<ResourceConsumption> table{
      "resource_consumptions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at).Index(),
          COLUMN(project_id).Index().NotNull(),
          COLUMN(agent_id).Varchar(64).Index(),
          COLUMN(agent_run_id).Varchar(64).Index(),
          COLUMN(model).Varchar(64),
          COLUMN(input_tokens).Default(0),
          COLUMN(output_tokens).Default(0),
          COLUMN(cost).Default(0),
          COLUMN(budget_period).Varchar(16),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
