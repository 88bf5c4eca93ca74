/*
 * Describes the row that holds a project's settings, from its budgets to the limits of its coding
 * agent. Columns and struct fields disagree on many initial values, so a ProjectConfig built in
 * code does not equal a row that took the column defaults.
 */
#include "corvane/model/project_config.h"

namespace loom::corvane::model {

// The first call builds the table, and C++ makes concurrent first callers wait until it is
// complete. Later calls return the same object, which lives until the program exits, so callers
// may keep the reference.
const db::Table<ProjectConfig>& ProjectConfig::Table() {
  // Several defaults are working values that a fresh struct lacks: max_exec_sec is 7200, or two
  // hours, and max_parallel is 1, where the struct has 0 for both. ai_budget_used keeps four
  // decimals against two for ai_budget, so small charges add up: 1000 charges of 0.0034 give 3.40,
  // but with two decimals each would round to 0.00. With an ai_budget of 500, the default
  // budget_warn_pct of 80 puts the warning at 400.
  static const db::Table<ProjectConfig> table{
      "project_config",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_name).Varchar(255),
          COLUMN(company_name).Varchar(255),
          COLUMN(description),
          COLUMN(budget_total).Decimal(12, 2).Default(0),
          COLUMN(budget_used).Decimal(12, 2).Default(0),
          COLUMN(run_mode).Varchar(32).Default(RunMode::kSemiAuto),
          COLUMN(status).Varchar(32).Default(ProjectStatus::kActive),
          COLUMN(config).Jsonb(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
          COLUMN(auto_ops_enabled).Default(false),
          COLUMN(ai_budget).Decimal(14, 2).Default(0),
          COLUMN(ai_budget_used).Decimal(14, 4).Default(0),
          COLUMN(budget_warn_pct).Decimal(5, 2).Default(80),
          COLUMN(terminate_goal),
          COLUMN(project_prompt),
          COLUMN(review_every_rounds).Default(20),
          COLUMN(parallel_enabled).Default(false),
          COLUMN(autonomy_level).Varchar(4).Default(AutonomyLevel::kL2),
          COLUMN(budget_categories).Jsonb().Default("{}"),
          COLUMN(red_channel_rules).Jsonb().Default("[]"),
          COLUMN(trust_score).Decimal(5, 2).Default(0),
          COLUMN(raci_default).Jsonb().Default("{}"),
          COLUMN(resume_exempt_days).Default(2),
          COLUMN(max_parallel).Default(1),
          COLUMN(review_interval_sec).Default(0),
          COLUMN(tick_interval_sec).Default(0),
          COLUMN(default_interval_sec).Default(30),
          COLUMN(max_rounds).Default(0),
          COLUMN(kestrix_command).Varchar(128).Default("kestrix"),
          COLUMN(max_exec_sec).Default(7200),
          COLUMN(output_format).Varchar(16).Default("text"),
          COLUMN(permission_mode).Varchar(32).Default("auto-run"),
          COLUMN(tail_truncate_chars).Default(100000),
          COLUMN(single_round_max_budget).Decimal(14, 2).Default(100),
          COLUMN(jsonl_poll_interval_sec).Default(20),
          COLUMN(price_input_per_million).Decimal(14, 6).Default(0),
          COLUMN(price_cache_read_per_million).Decimal(14, 6).Default(0),
          COLUMN(price_cache_write_per_million).Decimal(14, 6).Default(0),
          COLUMN(price_output_per_million).Decimal(14, 6).Default(0),
          COLUMN(knowledge_review_enabled).Default(false),
          COLUMN(degrade_enabled).Default(false),
          COLUMN(degrade_strategy).Jsonb().Default("[]"),
          COLUMN(strategy_json).Jsonb().Default("{}"),
          COLUMN(skip_onboard_test).Default(false),
          COLUMN(owner_user_id).Varchar(64),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
