#include "corvane/autoops/control/project_settings.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/control/project_control.h"
#include "corvane/errors/errors.h"
#include "corvane/projectowner/owner.h"

namespace loom::corvane::autoops {
namespace {

// The columns that the view shows as they are.
constexpr std::array kShownColumns = {"status",
                                      "run_mode",
                                      "auto_ops_enabled",
                                      "ai_budget",
                                      "budget_warn_pct",
                                      "terminate_goal",
                                      "project_prompt",
                                      "review_every_rounds",
                                      "parallel_enabled",
                                      "autonomy_level",
                                      "knowledge_review_enabled",
                                      "trust_score",
                                      "resume_exempt_days",
                                      "max_parallel",
                                      "review_interval_sec",
                                      "tick_interval_sec",
                                      "default_interval_sec",
                                      "max_rounds",
                                      "kestrix_command",
                                      "max_exec_sec",
                                      "output_format",
                                      "permission_mode",
                                      "tail_truncate_chars",
                                      "single_round_max_budget",
                                      "jsonl_poll_interval_sec",
                                      "price_input_per_million",
                                      "price_cache_read_per_million",
                                      "price_cache_write_per_million",
                                      "price_output_per_million"};

Result<std::string> StoredOwner(std::string_view owner) {
  std::string user = projectowner::Normalize(owner);
  if (user.empty() && !IsBlank(owner)) {
    return AppErrorf(kErrInvalidRequest,
                     R"(owner 必须是平台用户身份（"u<数字>" 或裸数字），收到：{})", Trim(owner));
  }
  return user;
}

db::Value ColumnValue(const Json& value) {
  if (value.IsBool()) return value.Bool();
  if (!value.IsNumber()) return value.LenientString();
  if (const auto whole = ParseInt(value.NumberText())) return *whole;
  return value.Double();
}

// Every member but the owner is named after its column.
Result<db::Assignments> Columns(SettingsChange change) {
  db::Assignments columns;
  if (const auto owner = std::exchange(change.owner, std::nullopt)) {
    columns.push_back({"owner_user_id", TRY(StoredOwner(*owner))});
  }
  if (change.run_mode && !change.auto_ops_enabled) {
    change.auto_ops_enabled = IsAutomaticRunMode(*change.run_mode);
  }
  const Json members = change;
  for (const auto& [column, value] : members.members()) {
    if (!value.IsNull()) columns.push_back({column, ColumnValue(value)});
  }
  return columns;
}

// What a change sends of the texts that grow with it: the goal, the prompt and the lists.
uint64_t TextBytes(const SettingsChange& change) {
  uint64_t bytes = 0;
  if (change.terminate_goal) bytes += change.terminate_goal->size();
  if (change.project_prompt) bytes += change.project_prompt->size();
  if (change.budget_categories) bytes += json::Encode(*change.budget_categories).size();
  if (change.red_channel_rules) bytes += json::Encode(*change.red_channel_rules).size();
  return bytes;
}

}  // namespace

Result<Json> ProjectSettings::View(const Context& ctx, std::string_view project_id) const {
  const auto config = TRY_OR(LoadProjectConfig(ctx, db_, project_id), Fail(kErrNotFound, error));
  const auto owner = projectowner::ResolveRaw(ctx, db_, project_id);
  Json view{{"loop_running", engine_.IsProjectRunning(project_id)},
            {"strategy_confirmed", HasConfirmedStrategy({ctx, db_, project_id})},
            {"guard_paused", config.guard_paused},
            {"guard_pause_reason", config.guard_pause_reason},
            {"guard_paused_at", config.guard_paused_at},
            {"ai_budget_used", billing_.TotalSpent(ctx, project_id).value_or(0)},
            {"budget_categories", Json::ParseOrNull(config.budget_categories)},
            {"red_channel_rules", Json::ParseOrNull(config.red_channel_rules)},
            {"raci_default", ""},
            {"owner_user_id", config.owner_user_id},
            {"owner_effective", owner.value_or("")},
            {"owner_configured", owner.has_value()}};
  const Json row = static_cast<const model::ProjectConfig&>(config);
  for (const char* column : kShownColumns) view.Set(column, row[column]);
  return view.Sorted();
}

Result<std::optional<ProjectConfigInfo>> ProjectSettings::Update(
    const Context& ctx, std::string_view project_id, const SettingsChange& change) const {
  const db::Assignments columns = TRY(Columns(change));
  if (columns.empty()) return std::nullopt;
  // A start checks the run mode and then starts: a change of it waits, and then pauses the loop.
  std::optional<KeyedMutex::Hold> control;
  if (change.run_mode) control = TRY(engine_.HoldControl(ctx, project_id));
  // Settings that no longer load can still be mended.
  const auto before = LoadProjectConfig(ctx, db_, project_id);
  const ProjectRows rows(ctx.Detached(), db_, project_id);
  const auto write = [&]() -> Result<void> {
    if (TRY(rows.Of<model::ProjectConfig>().Update(columns)) == 0) TRY(before);
    return {};
  };
  // A change of switches, figures and modes alone, which a full project needs to be stopped or
  // given more budget, keeps nothing more and is never refused for room.
  const uint64_t texts = TextBytes(change);
  TRY(texts == 0 ? write() : rows_.Keep(ctx, project_id, texts, write));

  const log::Fields project = {{"project_id", project_id}};
  if (change.run_mode && !IsAutomaticRunMode(*change.run_mode)) {
    log::WarnIfFailed(engine_.PauseProject(project_id),
                      "auto-ops: 运行模式已置为人工审核/手动，但循环暂停失败，引擎可能仍在推进",
                      project);
  }
  if (change.owner) {
    log::Info("project_config.owner_user_id 已由平台机器控制面更新",
              {{"project_id", project_id}, {"cleared", IsBlank(*change.owner)}});
  }
  if (change.budget_total) {
    log::WarnIfFailed(before, "UpdateConfig：Scan 查询旧总预算失败，oldTotal 将为零值", project);
  }
  if (change.ai_budget || change.budget_total) {
    log::WarnIfFailed(budget_.RecoverAfterTopUp(rows.ctx, project_id),
                      "reset budget meltdown state failed", project);
  }
  return before.value_or(ProjectConfigInfo());
}

}  // namespace loom::corvane::autoops
