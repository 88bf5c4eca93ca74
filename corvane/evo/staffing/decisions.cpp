#include "corvane/evo/staffing/decisions.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/evo/staffing/transition_advice.h"
#include "corvane/evo/stage_state.h"
#include "corvane/evo/stages.h"

namespace loom::corvane::evo {
namespace {

constexpr std::array kEditableTexts = {"role_key", "role_name", "responsibility", "skills_draft",
                                       "title",    "reason",    "benchmark",      "priority"};
constexpr std::array kEditableNumbers = {"est_monthly_cost", "est_total_cost_change"};

Error NotPending(const GrowthAdvice& advice) {
  return AppErrorf(kErrValidation, "建议状态 {} 不可确认，仅 pending 可确认", advice.status);
}

Result<db::Assignments> Acceptance(const std::string& operator_id, const Json& edits) {
  TRY(ParseSkillsDraft(edits["skills_draft"].String()));
  db::Assignments changes{{"status", AdviceStatus::kAccepted}, {"applied_by", operator_id}};
  for (const char* key : kEditableTexts) {
    if (const std::string text = edits[key].String(); !text.empty()) changes.push_back({key, text});
  }
  for (const char* key : kEditableNumbers) {
    if (const double number = edits[key].Double(); number != 0) changes.push_back({key, number});
  }
  return changes;
}

// Ends an acceptance that failed with `cause`. A decline or deferral made meanwhile stands.
Error Release(const Project& project, const GrowthAdvice& advice, const char* status, Error cause) {
  log::WarnIfFailed(AdviceRow(project, advice.advice_id)
                        .Where("status = ?", AdviceStatus::kAccepted)
                        .Update({{"status", status}}),
                    "evo: advice stays accepted after a failed acceptance",
                    {{"advice_id", advice.advice_id}});
  return cause;
}

// The stage after `current`, provided that the advice did not ask for another.
Result<std::string> UpgradeTarget(const GrowthAdvice& advice, std::string_view current) {
  const auto next = NextStage(current);
  if (!next) return AppErrorf(kErrValidation, "当前阶段 {} 已是终态，无法升级", current);
  const std::string approved = ProposedStage(advice);
  if (approved.empty() || approved == *next) return *next;
  return AppErrorf(kErrStateConflict,
                   "阶段升级建议已过期：建议批准目标 {}，当前阶段 {} 的下一阶段是 {}，"
                   "落地会跳入非批准目标，本次拒绝（请重新产出建议后再确认，ISSUE-W4-82 F45-d）",
                   approved, current, *next);
}

}  // namespace

Result<void> AdviceDecisions::AcceptAdvice(const Project& project, const std::string& advice_id,
                                           const std::string& operator_id, const Json& edits) {
  const auto turn = TRY(turns_.Lock(project.ctx, project.project_id));
  const GrowthAdvice advice = TRY(GetAdvice(project, advice_id));
  if (advice.status != AdviceStatus::kPending) return NotPending(advice);
  const db::Assignments changes = TRY(Acceptance(operator_id, edits));

  const Project lasting = Detached(project);
  const auto pending = AdviceRow(lasting, advice_id).Where("status = ?", AdviceStatus::kPending);
  if (TRY(pending.Update(changes)) == 0) return NotPending(TRY(GetAdvice(lasting, advice_id)));
  return CarryOut(lasting, advice, operator_id);
}

Result<void> AdviceDecisions::CarryOut(const Project& project, const GrowthAdvice& advice,
                                       const std::string& operator_id) {
  if (advice.type == AdviceType::kStageUpgrade) {
    return ApplyStageUpgrade(project, advice, operator_id);
  }
  if (advice.type == AdviceType::kSkillAttach) {
    return MarkAdviceApplied(project, advice.advice_id, operator_id);
  }
  if (IsOneOf(advice.type, {AdviceType::kRoleAdd, AdviceType::kScaleOut})) {
    TRY_OR(ExpandRole(project, staffing_, advice.advice_id, operator_id),
           Release(project, advice, AdviceStatus::kPending, error));
  }
  return {};
}

Result<void> AdviceDecisions::ApplyStageUpgrade(const Project& project, const GrowthAdvice& advice,
                                                const std::string& operator_id) {
  const auto state =
      TRY_OR(GetProjectStage(project), Release(project, advice, AdviceStatus::kPending, error));
  const std::string target = TRY_OR(UpgradeTarget(advice, state.stage_id),
                                    Release(project, advice, AdviceStatus::kExpired, error));
  auto moved = transitions_.ApplyTransition(
      project,
      {.target = target, .operator_id = operator_id, .linked_advice_ids = {advice.advice_id}});
  if (moved) return MarkAdviceApplied(project, advice.advice_id, operator_id);
  // Once the stage has changed, accepting again would move the project a second time.
  if (moved.error().Is(kErrTransitionUnrecorded)) return moved;
  return Release(project, advice, AdviceStatus::kPending, moved.error());
}

Result<void> AdviceDecisions::RollbackExpansion(const Project& project,
                                                const std::string& advice_id,
                                                const std::string& operator_id,
                                                const std::string& reason) {
  const GrowthAdvice advice = TRY(GetAdvice(project, advice_id));
  return advice.type == AdviceType::kStageUpgrade
             ? transitions_.RollbackStageUpgradeAdvice(project, advice, operator_id, reason)
             : RollbackRoleExpansion(project, advice, operator_id, reason);
}

}  // namespace loom::corvane::evo
