/*
 * Decides before each round whether a project may go on spending, and carries out what follows
 * from a warning, a meltdown, a top-up, a rollback or a termination. BudgetBook supplies the
 * refreshed state; this class adds the order of the verdicts, the announcements and the router's
 * degrade switch. Methods that change the state lock the project in `projects_` first and hold
 * that turn until the row is saved, because a save overwrites the whole row. The helpers MeltDown,
 * CrossWarnLine and EnterDegradeMode take no lock and rely on the turn of PreRoundCheck.
 */
#include "corvane/autoops/accounting/budget/budget_controller.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/accounting/budget/closing_report.h"
#include "corvane/autoops/project_config.h"
#include "corvane/model/change_log.h"
#include "corvane/model/objective.h"

namespace loom::corvane::autoops {
namespace {

using model::BudgetState;

// Of the strategies that a project may name, only "model_low_cost" is carried out.
std::vector<std::string> UnimplementedDegradeStrategies(std::string_view strategies) {
  // Keeps just the three known but unwired names: of "model_low_cost" and "pause_non_core", the
  // second is returned. A name outside the list is dropped without being reported.
  auto names = json::DecodeOr<std::vector<std::string>>(strategies);
  std::erase_if(names, [](const std::string& name) {
    return !IsOneOf(name, {"keep_key_path", "pause_non_core", "reduce_frequency"});
  });
  return names;
}

}  // namespace

// `book_` is built from the member `db_`, not from the parameter, which has been moved from by
// then. `db_` must therefore stay declared before `book_`.
BudgetController::BudgetController(db::Database db, const Clock& clock, const Billing& billing,
                                   notify::NotificationSender& notifier, ws::Hub& hub,
                                   llm::Router& router)
    : db_(std::move(db)),
      clock_(clock),
      notifier_(notifier),
      hub_(hub),
      router_(router),
      book_(db_, clock, billing),
      empty_goal_warnings_(clock) {}

// The verdicts go from strongest to weakest and the first one wins: terminated, AI budget, total
// budget, warn line. While the AI budget is exceeded, the total budget is neither judged nor
// flagged.
Result<BudgetDecision> BudgetController::PreRoundCheck(const Context& ctx,
                                                       std::string_view project_id) {
  const auto turn = TRY(projects_.Lock(ctx, project_id));
  auto standing = book_.Load(ctx, project_id);
  if (!standing) {
    // With the state unreadable, a stored flag is the one remaining reason to pause. If none is
    // found, the error goes back to the caller.
    if (!book_.KnownMeltdown(ctx, project_id)) return standing.error();
    log::Error("budget: 运行态加载失败但熔断标记仍在，保持暂停",
               {{"project_id", project_id}, {"error", standing.error()}});
    return BudgetDecision{BudgetAction::kPause, "预算运行态加载失败，熔断标记仍在，保持暂停"};
  }

  BudgetState& state = standing->state;
  if (state.terminated) return BudgetDecision{BudgetAction::kStop, "终止目标已达成，停止推进"};
  if (standing->AiExceeded()) {
    MeltDown(ctx, state, &BudgetState::ai_meltdown, BudgetEvent::kAiExceeded);
    return BudgetDecision{BudgetAction::kPause, fmt::format("AI 运行预算已耗尽 {:.2f}/{:.2f}",
                                                            state.ai_used, state.ai_budget)};
  }
  if (standing->TotalExceeded()) {
    // An unread spend also counts as exceeded here. The event tells people which of the two it
    // was, while both set the same flag.
    MeltDown(ctx, state, &BudgetState::total_meltdown,
             standing->total_used_fresh ? BudgetEvent::kTotalExceeded : BudgetEvent::kTotalUnknown);
    return BudgetDecision{BudgetAction::kPause, "总预算已耗尽"};
  }
  // `warned` is stored, so later checks above the line answer kContinue until Recover or
  // ClearFlags resets it.
  if (!state.warned && standing->WarnLineReached()) return CrossWarnLine(ctx, state);
  return BudgetDecision();
}

Result<BudgetState> BudgetController::LoadState(const Context& ctx, std::string_view project_id) {
  return TRY(LoadInTurn(ctx, project_id)).state;
}

// Only the returned copy is changed. After a top-up it can show no meltdown while the stored flag
// stays set until RecoverAfterTopUp runs.
Result<BudgetState> BudgetController::LoadStateRealtime(const Context& ctx,
                                                        std::string_view project_id) {
  const Standing standing = TRY(LoadInTurn(ctx, project_id));
  BudgetState state = standing.state;
  state.ai_meltdown = standing.AiExceeded();
  state.total_meltdown = standing.TotalExceeded();
  state.meltdown = state.ai_meltdown || state.total_meltdown;
  return state;
}

Result<BudgetGate> BudgetController::GateStatus(const Context& ctx, std::string_view project_id) {
  const Standing standing = TRY(LoadInTurn(ctx, project_id));
  return BudgetGate{standing.AiExceeded(), standing.TotalExceeded()};
}

// The router is released on the same condition under which Recover clears `degrade_mode`, and
// after that was saved, so the switch and the stored flag move together. A failed save leaves both
// as they were.
Result<void> BudgetController::RecoverAfterTopUp(const Context& ctx, std::string_view project_id) {
  const auto turn = TRY(projects_.Lock(ctx, project_id));
  if (TRY(book_.Recover(ctx, project_id))) router_.SetProjectDegrade(project_id, false);
  return {};
}

// The flags are cleared first; if that fails, the router keeps its degrade switch.
Result<void> BudgetController::ResetRuntimeAfterRollback(const Context& ctx,
                                                         std::string_view project_id) {
  const auto turn = TRY(projects_.Lock(ctx, project_id));
  TRY(book_.ClearFlags(ctx, project_id));
  router_.SetProjectDegrade(project_id, false);
  return {};
}

// The text of the goal is not interpreted: any non-empty goal means that all live objectives are
// achieved. LoadState takes the project's turn itself, so none is held here.
Result<std::optional<std::string>> BudgetController::CheckTermination(const Context& ctx,
                                                                      std::string_view project_id) {
  const auto config = TRY(LoadProjectConfig(ctx, db_, project_id));
  if (!config.terminate_goal.empty() && TRY(GoalAchieved(ctx, project_id))) return "终止目标达成";
  if (TRY(LoadState(ctx, project_id)).terminated) return "项目已终止";
  return std::nullopt;
}

// The stored mark comes first, since it is what stops later rounds; if it fails, nothing else is
// done. A failed change log or notification is logged and passed over, while a failed report is
// returned with the mark already in place.
Result<void> BudgetController::TerminateProject(const Context& ctx, std::string_view project_id,
                                                std::string_view reason,
                                                std::string_view operator_name) {
  TRY(MarkTerminated(ctx, project_id));

  // The project has ended, so who ended it is recorded even if the caller has left.
  const Context lasting = ctx.Detached();
  log::WarnIfFailed(db_.Create(lasting, model::ChangeLog{.project_id = std::string(project_id),
                                                         .entity_type = "project_config",
                                                         .entity_id = std::string(project_id),
                                                         .action = "terminate",
                                                         .reason = std::string(reason),
                                                         .operator_ = std::string(operator_name)}),
                    "budget: write change log failed", {{"project_id", project_id}});
  log::WarnIfFailed(notifier_.SendNotification(lasting, project_id, "项目已终止", reason, {}),
                    "项目终止通知外发未入队（站内留底不受影响）", {{"project_id", project_id}});
  TRY(GenerateClosingReport(lasting, db_, project_id));
  return {};
}

// The turn ends on return, so the Standing is a snapshot. Code that goes on to save the state must
// hold its own turn, as PreRoundCheck does.
Result<Standing> BudgetController::LoadInTurn(const Context& ctx, std::string_view project_id) {
  const auto turn = TRY(projects_.Lock(ctx, project_id));
  return book_.Load(ctx, project_id);
}

// A flag that cannot be saved is announced by the first check that can save it.
void BudgetController::MeltDown(const Context& ctx, BudgetState& state, bool BudgetState::* flag,
                                BudgetEvent event) {
  // The old value of the flag tells whether this is a new meltdown. A repeated check therefore
  // keeps the first `paused_at` and announces nothing, while the other budget's flag still counts
  // as new.
  const bool is_new = !std::exchange(state.*flag, true);
  state.meltdown = true;
  if (is_new) state.paused_at = clock_.Now();
  const bool saved = log::ErrorIfFailed(db_.Save(ctx, state), "budget: 熔断标记落库失败，仍然暂停",
                                        {{"project_id", state.project_id}});
  if (!saved || !is_new) return;
  NotifyBudget(ctx, notifier_, state, event);
  hub_.BroadcastEvent("autoops_budget_meltdown", state, "autoops");
}

// The router is switched before the save and people are told after it. If the save fails, `warned`
// is not stored and the next check goes through the crossing again.
Result<BudgetDecision> BudgetController::CrossWarnLine(const Context& ctx, BudgetState& state) {
  const bool degraded = EnterDegradeMode(ctx, state.project_id);
  state.warned = true;
  if (degraded) state.degrade_mode = true;
  TRY(db_.Save(ctx, state));
  NotifyBudget(ctx, notifier_, state,
               degraded ? BudgetEvent::kDegradeEntered : BudgetEvent::kAiWarning);
  return BudgetDecision{BudgetAction::kWarn,
                        degraded ? "预算已达预警线，已进入降级运行" : "预算已达预警线"};
}

// Returns whether the project allows it.
bool BudgetController::EnterDegradeMode(const Context& ctx, std::string_view project_id) {
  // Degrade settings are not part of the budget state, so they are read here. If they cannot be
  // read, the crossing is a plain warning.
  const auto config = LoadProjectConfig(ctx, db_, project_id);
  if (!config || !config->degrade_enabled) return false;
  router_.SetProjectDegrade(project_id, true);
  if (const auto names = UnimplementedDegradeStrategies(config->degrade_strategy); !names.empty()) {
    log::Warn("degrade: 配置包含尚未实现的降级策略，本策略不会生效（当前仅 model_low_cost 已接线）",
              {{"project_id", project_id}, {"unimplemented", names}});
  }
  return true;
}

// Loads again inside its own turn, so the row it saves holds no flags from before another
// operation.
Result<void> BudgetController::MarkTerminated(const Context& ctx, std::string_view project_id) {
  const auto turn = TRY(projects_.Lock(ctx, project_id));
  BudgetState state = TRY(book_.Load(ctx, project_id)).state;
  state.terminated = true;
  return db_.Save(ctx, state);
}

// Archived objectives do not count. One achieved and one archived give 1 of 1 and reach the goal;
// an added active one makes it 1 of 2. With no live objective the goal is not reached, or an empty
// tree would end the project at once.
Result<bool> BudgetController::GoalAchieved(const Context& ctx, std::string_view project_id) {
  const auto objectives = db_.From<model::Objective>(ctx).Where("project_id = ?", project_id);
  const int64_t live =
      TRY(objectives.Where("status != ?", model::ObjectiveStatus::kArchived).Count(),
          "count objectives");
  const int64_t achieved =
      TRY(objectives.Where("status = ?", model::ObjectiveStatus::kAchieved).Count(),
          "count achieved objectives");
  if (live == 0 && empty_goal_warnings_.Due(project_id)) {
    log::Warn(
        "budget: 已配置终止目标但目标树为空（objectives=0），自动终止判定不会生效；"
        "需人工/接口建立并推进目标树，否则只能靠预算熔断或手动终止",
        {{"project_id", project_id}});
  }
  return live > 0 && live == achieved;
}

}  // namespace loom::corvane::autoops
