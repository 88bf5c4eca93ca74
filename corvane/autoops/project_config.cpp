/*
 * Loads a project's auto-ops settings and judges its run mode and its budget. Both loaders go
 * through Read, which checks the JSON columns before it hands the row on. LoadProjectConfig then
 * creates a missing row, replaces unset settings and adds the guard pause. The replacements live
 * in the returned copy alone and are not written back.
 */
#include "corvane/autoops/project_config.h"

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/model/auto_ops_meta.h"
#include "corvane/model/token_billing_record.h"

namespace loom::corvane::autoops {
namespace {

// type_identity_t keeps the fallback out of deduction, so the field alone decides the type and a
// literal such as 80 converts to it.
template <typename Number>
void FillIn(Number& setting, std::type_identity_t<Number> fallback) {
  // Zero and negative values both count as unset, so a stored 0 cannot mean "off":
  // review_every_rounds = 0 becomes 20.
  if (setting <= 0) setting = fallback;
}

void FillIn(std::string& setting, const char* fallback) {
  if (setting.empty()) setting = fallback;
}

// ai_budget is left out on purpose of meaning: zero or less tells BudgetExceeded that there is no
// budget.
void FillDefaults(ProjectConfigInfo& config) {
  FillIn(config.review_every_rounds, 20);
  FillIn(config.budget_warn_pct, 80);
  FillIn(config.resume_exempt_days, 2);
  FillIn(config.autonomy_level, model::AutonomyLevel::kL2);
  FillIn(config.max_parallel, 1);
  FillIn(config.default_interval_sec, 30);
  FillIn(config.max_exec_sec, 7200);
  FillIn(config.output_format, "text");
  FillIn(config.permission_mode, "auto-run");
  FillIn(config.tail_truncate_chars, 100'000);
  FillIn(config.single_round_max_budget, 100);
  FillIn(config.jsonl_poll_interval_sec, 20);
  FillIn(config.kestrix_command, "kestrix");
  FillIn(config.degrade_strategy, R"(["model_low_cost"])");
}

// Cannot fail the load: a failed read is logged, and like a missing row it leaves guard_paused
// false.
void FillGuardPause(const Context& ctx, const db::Database& db, ProjectConfigInfo& config) {
  const auto meta = db.From<model::AutoOpsMeta>(ctx)
                        .Select("guard_paused, guard_pause_reason, guard_paused_at")
                        .Where("project_id = ?", config.project_id)
                        .FirstOrNone();
  log::WarnIfFailed(meta, "auto-ops: 兜底暂停状态读取失败，按未兜底暂停返回",
                    {{"project_id", config.project_id}});
  if (!meta || !*meta) return;
  config.guard_paused = (*meta)->guard_paused;
  config.guard_pause_reason = (*meta)->guard_pause_reason;
  config.guard_paused_at = (*meta)->guard_paused_at;
}

Result<ProjectConfigInfo> Read(const Context& ctx, const db::Database& db,
                               std::string_view project_id) {
  auto row = TRY(db.From<model::ProjectConfig>(ctx).Where("project_id = ?", project_id).First());
  // The decoded values are dropped. Decoding is a check, so malformed JSON in a non-empty column
  // fails the load here.
  if (!row.budget_categories.empty()) {
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    TRY((json::Decode<std::map<std::string, double>>(row.budget_categories)));
  }
  if (!row.red_channel_rules.empty()) {
    TRY(json::Decode<std::vector<std::string>>(row.red_channel_rules));
  }
  return ProjectConfigInfo{std::move(row)};
}

Result<bool> CreateDefaultRow(const Context& ctx, const db::Database& db,
                              const std::string& project_id) {
  model::ProjectConfig row{.project_id = project_id,
                           .project_name = project_id,
                           .run_mode = model::RunMode::kSemiAuto,
                           .status = model::ProjectStatus::kActive,
                           .config = "{}",
                           .auto_ops_enabled = true};
  return db.CreateIfAbsent(ctx, row);
}

}  // namespace

Result<ProjectConfigInfo> LoadStoredProjectConfig(const Context& ctx, const db::Database& db,
                                                  std::string_view project_id) {
  // The added message has to leave the error kind intact, because LoadProjectConfig tests it for
  // kNotFound.
  return TRY(Read(ctx, db, project_id), "load project config");
}

Result<ProjectConfigInfo> LoadProjectConfig(const Context& ctx, const db::Database& db,
                                            std::string_view project_id) {
  auto stored = LoadStoredProjectConfig(ctx, db, project_id);
  if (!stored && stored.error().Is(ErrorKind::kNotFound)) {
    TRY(CreateDefaultRow(ctx, db, std::string(project_id)), "init project config");
    // Reads again instead of using the new row, so a row that another caller created first is the
    // one returned.
    stored = LoadStoredProjectConfig(ctx, db, project_id);
  }
  // Errors other than a missing row, and a failed second read, leave here.
  ProjectConfigInfo config = TRY(std::move(stored));
  FillDefaults(config);
  FillGuardPause(ctx, db, config);
  return config;
}

bool IsAutomaticRunMode(std::string_view run_mode) {
  return IsOneOf(run_mode, {model::RunMode::kFullAuto, model::RunMode::kSemiAuto});
}

Result<BudgetStanding> BudgetExceeded(const Context& ctx, const db::Database& db,
                                      const ProjectConfigInfo& config) {
  if (config.ai_budget <= 0) return BudgetStanding{};
  const auto bills =
      db.From<model::TokenBillingRecord>(ctx).Where("project_id = ?", config.project_id);
  const double spent = TRY(bills.Sum("cost"), "query budget used");
  // With a budget of 50, spending 50 counts as exceeded and 49.99 does not.
  return BudgetStanding{.exceeded = spent >= config.ai_budget, .spent = spent};
}

}  // namespace loom::corvane::autoops
