/*
 * Settles a pending advice: stores the acceptance with its edits, carries it out by type, and
 * sends a rollback to the code that can undo it. AcceptAdvice takes the project's turn, checks the
 * advice and changes its status, and only then does CarryOut act on it. The status column is the
 * state that these steps share, so both updates made here name the status they expect to replace.
 * When a stage upgrade or a role expansion fails, Release moves the advice on from accepted and
 * hands the cause back to the caller.
 */
#include "corvane/evo/staffing/decisions.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/evo/staffing/transition_advice.h"
#include "corvane/evo/stage_state.h"
#include "corvane/evo/stages.h"

namespace loom::corvane::evo {
namespace {

// Each name is both the key looked up in `edits` and the column assigned, so adding one here lets
// the accepting person write that column. Keys of `edits` in neither list are ignored.
constexpr std::array kEditableTexts = {"role_key", "role_name", "responsibility", "skills_draft",
                                       "title",    "reason",    "benchmark",      "priority"};
constexpr std::array kEditableNumbers = {"est_monthly_cost", "est_total_cost_change"};

Error NotPending(const GrowthAdvice& advice) {
  return AppErrorf(kErrValidation, "建议状态 {} 不可确认，仅 pending 可确认", advice.status);
}

struct Acceptance {
  db::Assignments changes;
  uint64_t text_bytes = 0;  // What the edited texts keep.
};

// The edited texts are moved out of `edits`.
Result<Acceptance> Accepted(const std::string& operator_id, Json& edits) {
  // The parsed names are dropped: the call is there to refuse an unreadable draft before anything
  // is written. The text itself is stored by the loop below.
  TRY(ParseSkillsDraft(edits["skills_draft"].String()));
  Acceptance acceptance{{{"status", AdviceStatus::kAccepted}, {"applied_by", operator_id}}};
  db::Assignments& changes = acceptance.changes;
  for (const char* key : kEditableTexts) {
    Json* edit = edits.Find(key);
    if (edit == nullptr || edit->StringView().empty()) continue;
    // Must be counted before TakeString empties the text. A title of 10 bytes and a reason of 30
    // give 40; the numbers, status and operator are not counted.
    acceptance.text_bytes += edit->StringView().size();
    changes.push_back({key, edit->TakeString()});
  }
  for (const char* key : kEditableNumbers) {
    // 0 stands for "not edited": 120.5 replaces the stored cost, while 0 leaves it as it was.
    if (const double number = edits[key].Double(); number != 0) changes.push_back({key, number});
  }
  return acceptance;
}

// Ends an acceptance that failed with `cause`. A decline or deferral made meanwhile stands.
Error Release(const Project& project, const GrowthAdvice& advice, const char* status, Error cause) {
  // The condition on accepted makes this a no-op if the status has changed since. A failed update
  // is only logged, so that the caller still gets the cause of the failed acceptance.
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
  // With the project at A and B next, advice that names B or no stage gives B, while advice that
  // names C is refused.
  const std::string approved = ProposedStage(advice);
  if (approved.empty() || approved == *next) return *next;
  return AppErrorf(kErrStateConflict,
                   "阶段升级建议已过期：建议批准目标 {}，当前阶段 {} 的下一阶段是 {}，"
                   "落地会跳入非批准目标，本次拒绝（请重新产出建议后再确认，ISSUE-W4-82 F45-d）",
                   approved, current, *next);
}

}  // namespace

Result<void> AdviceDecisions::AcceptAdvice(const Project& project, const config::RowRoom& rows,
                                           const std::string& advice_id,
                                           const std::string& operator_id, Json edits) {
  // Held until the function returns, so a second acceptance reads the advice only after the first
  // has been carried out or released.
  const auto turn = TRY(turns_.Lock(project.ctx, project.project_id));
  const GrowthAdvice advice = TRY(GetAdvice(project, advice_id));
  if (advice.status != AdviceStatus::kPending) return NotPending(advice);
  Acceptance acceptance = TRY(Accepted(operator_id, edits));

  // Ending between the accepted status and the action would leave advice accepted but not carried
  // out.
  const Project lasting = Detached(project);
  // The turn holds back only other acceptances. If the advice is declined after the read above,
  // this matches no row and `accepted` stays false.
  const auto pending = AdviceRow(lasting, advice_id).Where("status = ?", AdviceStatus::kPending);
  bool accepted = false;
  const auto accept = [&]() -> Result<void> {
    accepted = TRY(pending.Update(std::move(acceptance.changes))) > 0;
    return {};
  };
  TRY(acceptance.text_bytes == 0
          ? accept()
          : rows.Keep(lasting.ctx, lasting.project_id, acceptance.text_bytes, accept));
  // Read again, so that the error names the status that won and not the pending one seen earlier.
  if (!accepted) return NotPending(TRY(GetAdvice(lasting, advice_id)));
  // `advice` still holds the values from before the edits. ExpandRole reads the row again by its
  // id and so works with the edited ones.
  return CarryOut(lasting, rows, advice, operator_id);
}

Result<void> AdviceDecisions::CarryOut(const Project& project, const config::RowRoom& rows,
                                       const GrowthAdvice& advice, const std::string& operator_id) {
  if (advice.type == AdviceType::kStageUpgrade) {
    return ApplyStageUpgrade(project, rows, advice, operator_id);
  }
  if (advice.type == AdviceType::kSkillAttach) {
    return MarkAdviceApplied(project, advice.advice_id, operator_id);
  }
  // ExpandRole marks the advice applied within its own transaction, so success needs no further
  // step here.
  if (IsOneOf(advice.type, {AdviceType::kRoleAdd, AdviceType::kScaleOut})) {
    TRY_OR(ExpandRole(project, staffing_, advice.advice_id, operator_id),
           Release(project, advice, AdviceStatus::kPending, error));
  }
  // Advice of any other type has no action here and simply stays accepted.
  return {};
}

Result<void> AdviceDecisions::ApplyStageUpgrade(const Project& project, const config::RowRoom& rows,
                                                const GrowthAdvice& advice,
                                                const std::string& operator_id) {
  const auto state =
      TRY_OR(GetProjectStage(project), Release(project, advice, AdviceStatus::kPending, error));
  // A final stage or an outdated approval will not be cured by accepting again, hence expired; a
  // failed read of the stage above may be, hence pending.
  const std::string target = TRY_OR(UpgradeTarget(advice, state.stage_id),
                                    Release(project, advice, AdviceStatus::kExpired, error));
  auto moved = transitions_.ApplyTransition(
      project, rows,
      {.target = target, .operator_id = operator_id, .linked_advice_ids = {advice.advice_id}});
  if (moved) return MarkAdviceApplied(project, advice.advice_id, operator_id);
  // Once the stage has changed, accepting again would move the project a second time.
  if (moved.error().Is(kErrTransitionUnrecorded)) return moved;
  return Release(project, advice, AdviceStatus::kPending, moved.error());
}

Result<void> AdviceDecisions::RollbackExpansion(const Project& project, const config::RowRoom& rows,
                                                const std::string& advice_id,
                                                const std::string& operator_id,
                                                const std::string& reason) {
  const GrowthAdvice advice = TRY(GetAdvice(project, advice_id));
  // Every type but a stage upgrade takes the second path, which fails if no expansion was logged
  // for the advice.
  return advice.type == AdviceType::kStageUpgrade
             ? transitions_.RollbackStageUpgradeAdvice(project, rows, advice, operator_id, reason)
             : RollbackRoleExpansion(project, rows, advice, operator_id, reason);
}

}  // namespace loom::corvane::evo
