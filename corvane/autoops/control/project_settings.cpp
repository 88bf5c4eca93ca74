#include "corvane/autoops/control/project_settings.h"

#include "base/core/text.h"
#include "base/json/text_list.h"
#include "base/log/log.h"
#include "base/os/heap.h"
#include "corvane/autoops/control/project_control.h"
#include "corvane/errors/errors.h"
#include "corvane/projectowner/owner.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kLongList = size_t{1} << 20;  // bytes of its text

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

// A change as the columns it writes, and what it sends of the texts that grow with it: the goal,
// the prompt and the lists.
struct ChangedColumns {
  db::Assignments columns;
  uint64_t text_bytes = 0;
};

// Every member but the owner is named after its column. The lists are taken out of `change` and go
// to their columns as their JSON texts, each let go once it is written, rather than through a tree
// of their values.
Result<ChangedColumns> Columns(SettingsChange& change) {
  ChangedColumns changed;
  db::Assignments& columns = changed.columns;
  if (change.owner) columns.push_back({"owner_user_id", TRY(StoredOwner(*change.owner))});
  // The prompt and the goal may be long: each moves into its column rather than through a copy of
  // the change.
  std::optional<std::string> project_prompt = std::exchange(change.project_prompt, std::nullopt);
  std::optional<std::string> terminate_goal = std::exchange(change.terminate_goal, std::nullopt);
  std::optional<std::string> budget_categories, red_channel_rules;
  if (auto categories = std::exchange(change.budget_categories, std::nullopt)) {
    // Each name moves into the object that is encoded, in the same order, not copied.
    JsonMap taken;
    while (!categories->empty()) {
      auto category = categories->extract(categories->begin());
      taken.emplace(std::move(category.key()), category.mapped());
    }
    budget_categories = TakeObject(std::move(taken)).Encode();
  }
  if (auto rules = std::exchange(change.red_channel_rules, std::nullopt)) {
    red_channel_rules = json::EncodeTexts(std::move(*rules));
    // A long list leaves much of the heap free, which would otherwise stay the engine's.
    if (red_channel_rules->size() > kLongList) os::GiveBackFreeMemory();
  }

  SettingsChange rest = change;
  rest.owner.reset();
  if (rest.run_mode && !rest.auto_ops_enabled) {
    rest.auto_ops_enabled = IsAutomaticRunMode(*rest.run_mode);
  }
  const Json members = rest;
  for (const auto& [column, value] : members.members()) {
    if (!value.IsNull()) columns.push_back({column, ColumnValue(value)});
  }
  const auto add_text = [&](const char* column, std::optional<std::string>& text) {
    if (!text) return;
    changed.text_bytes += text->size();
    columns.push_back({column, std::move(*text)});
  };
  add_text("terminate_goal", terminate_goal);
  add_text("project_prompt", project_prompt);
  add_text("budget_categories", budget_categories);
  add_text("red_channel_rules", red_channel_rules);
  return changed;
}

// The budgets alone, so that a change does not read the long texts that the row keeps. A project
// without a row is given its default one, as LoadProjectConfig gives it.
Result<PriorBudgets> ReadPriorBudgets(const Context& ctx, const db::Database& db,
                                      std::string_view project_id) {
  const auto row = TRY(db.From<model::ProjectConfig>(ctx)
                           .Where("project_id = ?", project_id)
                           .Select("ai_budget, budget_total")
                           .FirstOrNone(),
                       "load project config");
  if (row) return PriorBudgets{.ai_budget = row->ai_budget, .budget_total = row->budget_total};
  const auto created = TRY(LoadProjectConfig(ctx, db, project_id));
  return PriorBudgets{.ai_budget = created.ai_budget, .budget_total = created.budget_total};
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

Result<std::optional<PriorBudgets>> ProjectSettings::Update(const Context& ctx,
                                                            std::string_view project_id,
                                                            SettingsChange change) const {
  ChangedColumns changed = TRY(Columns(change));
  db::Assignments& columns = changed.columns;
  if (columns.empty()) return std::nullopt;
  // Stamped here, as Update would, so that the lists' texts are not copied for the stamp.
  columns.push_back({"updated_at", db_.Now()});
  // A start checks the run mode and then starts: a change of it waits, and then pauses the loop.
  std::optional<KeyedMutex::Hold> control;
  if (change.run_mode) control = TRY(engine_.HoldControl(ctx, project_id));
  // Settings that no longer load can still be mended.
  const auto before = ReadPriorBudgets(ctx, db_, project_id);
  const ProjectRows rows(ctx.Detached(), db_, project_id);
  // Run once, and the columns move into their statement.
  const auto write = [&]() -> Result<void> {
    if (TRY(rows.Of<model::ProjectConfig>().UpdateUnstamped(std::move(columns))) == 0) TRY(before);
    return {};
  };
  // A change of switches, figures and modes alone, which a full project needs to be stopped or
  // given more budget, keeps nothing more and is never refused for room.
  const uint64_t texts = changed.text_bytes;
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
  return before.value_or(PriorBudgets());
}

}  // namespace loom::corvane::autoops
