/*
 * Decides whether a project may go on, by its budget, round count, goal and the cost of the last
 * round. A gate that closes halts the project and returns the reason as an error. PassBudgetGate
 * works from the host and the rows and needs no Round, while the other three read the round's
 * settings and state. A limit of zero or less, or a blank goal, turns its check off.
 */
#include "corvane/autoops/rounds/stages/gates.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/rounds/store/guard_pause.h"

namespace loom::corvane::autoops {
namespace {

// Gives an error in both cases. If the halt could not be stored, the text says so, since the page
// would still show the project as running.
Error BudgetHalt(const RoundHost& host, const ProjectRows& rows, std::string_view status,
                 const std::string& why) {
  const auto stored = host.control.HaltProject(rows.ctx, rows.project_id, status);
  return stored ? Error(why) : stored.error().Wrap("{}（且停表状态未落库，页面仍显示运行中）", why);
}

// A restart that meets the reached goal again does not close the project a second time.
void CloseProjectOnce(const Round& round, const std::string& reason) {
  BudgetController& budget = round.services.budget;
  const auto state = budget.LoadState(round.rows.ctx, round.project_id());
  // Only a state that was read and says terminated skips the closing. If the state cannot be read,
  // the closing is attempted.
  if (state && state->terminated) return;
  log::ErrorIfFailed(
      budget.TerminateProject(round.rows.ctx, round.project_id(), reason, "auto"),
      "auto-ops: 终止目标已达成，但收尾（结项报告）失败，仍停止推进；重启后会重判重收尾",
      {{"project_id", round.project_id()}, {"reason", reason}});
}

}  // namespace

Result<void> PassBudgetGate(const RoundHost& host, const ProjectRows& rows) {
  const std::string& project_id = rows.project_id;
  const auto checked = host.services.budget.PreRoundCheck(rows.ctx, project_id);
  log::ErrorIfFailed(checked, "budget pre-round check failed", {{"project_id", project_id}});
  // A failed check falls back to the default decision, which must be one that lets the round pass.
  const auto [action, reason] = checked.value_or(BudgetDecision());
  switch (action) {
    case BudgetAction::kStop:
      return BudgetHalt(host, rows, model::ProjectStatus::kStopped, "budget stop: " + reason);
    case BudgetAction::kPause:
      return BudgetHalt(host, rows, model::ProjectStatus::kPaused, "budget pause: " + reason);
    case BudgetAction::kWarn:
      log::Warn("budget warning", {{"project_id", project_id}, {"reason", reason}});
      break;
    case BudgetAction::kContinue:
      break;
  }
  return {};
}

Result<void> CheckRoundLimit(Round& round) {
  const int64_t done = round.schedule.meta.run_count;
  const int64_t limit = round.config.max_rounds;
  // run_count holds the rounds already counted, reviews included. With a limit of 5, a count of 4
  // passes and a count of 5 halts, so five rounds run.
  if (limit <= 0 || done < limit) return {};
  round.Notify("达到最大轮数上限", fmt::format("项目已执行 {} 轮，达到配置的最大轮数 {}，已暂停。"
                                               "请人工确认进展后调整配置或继续",
                                               done, limit));
  round.GuardPause(fmt::format("max_rounds_reached: {}/{}", done, limit));
  return Errorf("max rounds reached: {}/{}, project paused", done, limit);
}

Result<void> CheckTerminateGoal(Round& round) {
  if (IsBlank(round.config.terminate_goal)) return {};
  const auto checked = round.services.budget.CheckTermination(round.rows.ctx, round.project_id());
  log::WarnIfFailed(checked, "auto-ops: 终止目标判定失败，本轮按未达成继续（下轮重判，不误终止）",
                    {{"project_id", round.project_id()}});
  // Two separate questions: whether the check worked, and whether it found the goal reached. Only
  // the second gives a reason to stop.
  if (!checked || !*checked) return {};
  const std::string& reason = **checked;
  CloseProjectOnce(round, reason);
  // The schedule is saved before the stop. Whatever StopProject answers, the error below is
  // returned.
  round.SaveSchedule();
  std::ignore = round.control.StopProject(round.project_id());
  return Errorf("terminate goal reached: {}", reason);
}

Result<void> CheckRoundCost(Round& round) {
  const double limit = round.config.single_round_max_budget;
  if (limit <= 0) return {};
  const double cost = round.record.BilledCost();
  // A cost equal to the limit passes.
  if (cost <= limit) return {};
  log::Warn("single round cost exceeded single_round_max_budget, pausing project",
            {{"project_id", round.project_id()},
             {"round_no", round.number},
             {"round_cost", cost},
             {"limit", limit}});
  round.Notify("单轮预算超限",
               fmt::format("第 {} 轮实际花费约 {:.2f} 元，超过「单轮最大预算」{:.2f} 元，"
                           "已暂停项目循环。请人工核实本轮开销（是否单轮过长/循环重试）"
                           "后调整预算再恢复",
                           round.number, cost, limit));
  // Four decimals keep small excesses visible: a cost of 2.004 against a limit of 2 reads 2.00 in
  // the notice but 2.0040 here.
  round.GuardPause(
      fmt::format("single_round_budget_exceeded: cost={:.4f} limit={:.4f}", cost, limit));
  return Errorf("single round budget exceeded: cost {:.4f} > limit {:.4f}, project paused", cost,
                limit);
}

}  // namespace loom::corvane::autoops
