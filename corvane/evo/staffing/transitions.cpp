/*
 * Carries out stage changes and undoes them, using the change log as the link between the two.
 * Applying a transition takes a snapshot of stage and chart, hires the missing roles, switches the
 * stage and then logs the snapshot with the new agents' ids. A rollback finds that log entry,
 * decodes it, stops those agents and restores the snapshot. Each entry has a rollback point that
 * its undo repeats, which is how a second undo is recognised. The public methods take the
 * project's turn, then plan and weigh the rows before the first write.
 */
#include "corvane/evo/staffing/transitions.h"

#include <set>

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/errors/errors.h"
#include "corvane/evo/audit_trail.h"
#include "corvane/evo/org_chart.h"
#include "corvane/evo/staffing/role_source.h"
#include "corvane/evo/staffing/transition_advice.h"
#include "corvane/evo/stage_state.h"
#include "corvane/evo/stages.h"

namespace loom::corvane::evo {
namespace {

using model::ChangeLog;

constexpr auto kTraceEntity = "org_transition";
// How many transitions FindTransitionLogByAdvice looks through. Advice whose transition lies
// beyond them is reported as linked to none.
constexpr int64_t kSearchedTransitions = 50;
// What hiring a role keeps beside the texts of its template: the ids, states and the engine's own
// wording of its advice, agent, chart node, onboarding record, handbook and trail.
constexpr uint64_t kHiringAllowance = 2048;

// The project as it was before a transition: its stage state and its whole chart. Undo puts both
// back from here.
struct OrgTransitionSnapshot {
  model::OrgStageState stage;
  std::vector<model::OrgChartNode> org_charts;
  int64_t org_chart_count = 0;
};
JSON_FIELDS(OrgTransitionSnapshot, stage, org_charts, org_chart_count);

// The detail of a transition's change log.
struct TransitionDetail {
  OrgTransitionSnapshot snapshot;
  // Null when the transition hired nobody, and Undo then has no agent to stop.
  std::optional<Names> created_roles;  // The ids of their agents.
  std::string target;
  Names advice_ids;
};
// Change logs already stored hold this form, and both PlanUndo and FindTransitionLogByAdvice
// decode it, so changed names must still fit old entries.
JSON_FIELDS(TransitionDetail, snapshot, created_roles, target, OMIT_EMPTY(advice_ids));

std::optional<Names> NullIfEmpty(const Names& names) {
  return names.empty() ? std::nullopt : std::optional(names);
}

// Must run before the first hire; otherwise the new chart nodes would be part of the state that a
// rollback restores.
Result<OrgTransitionSnapshot> CaptureOrgSnapshot(const Project& project) {
  OrgTransitionSnapshot snapshot;
  snapshot.stage = TRY(GetProjectStage(project));
  snapshot.org_charts = TRY(project.Of<model::OrgChartNode>().Order("id").Find());
  snapshot.org_chart_count = std::ssize(snapshot.org_charts);
  return snapshot;
}

// The roles of `roles` that no serving agent fills, each once.
Names MissingRoles(const Project& project, const Names& roles) {
  Names missing;
  // The views point into `roles`, which outlives the set.
  std::set<std::string_view> seen;
  for (const std::string& role : roles) {
    if (role.empty() || !seen.insert(role).second) continue;
    // A query that fails counts as "not filled", so the role stays on the list; CreateMissingRoles
    // asks again before it hires. For [a, "", a, b] with b filled, the result is [a].
    if (ServingAgents(project).Where("role = ?", role).Exists().value_or(false)) continue;
    missing.push_back(role);
  }
  return missing;
}

// What hiring `role_key` keeps: its key and name in its advice, agent and chart node, and its
// template's texts in the agent and in what its onboarding writes.
uint64_t HiringBytes(const Project& project, const Staffing& staffing,
                     const std::string& role_key) {
  // Resolved here as well as in BuildTransitionRoleAdvice, because the size must be known before
  // the first write. For the key "seo_expert" (10 bytes) with an empty template, the name falls
  // back to the key: 3 * 10 + 2 * 10 + 2048 = 2098.
  const agent::RoleTemplate role = ResolveRoleTemplate(project, staffing.library, role_key);
  uint64_t bytes = 3 * role_key.size() + 2 * FirstNonEmpty({role.role_name, role_key}).size() +
                   2 * (role.role_description.size() + role.responsibility_boundary.size() +
                        role.human_red_line.size());
  for (const std::string& skill : role.skills) bytes += 2 * skill.size();
  return bytes + kHiringAllowance;
}

// What a transition's decision trace records.
Json TraceInput(const std::string& target, const Names& asked, const TransitionDetail& detail) {
  return {{"target", target}, {"roles", asked}, {"created_roles", detail.created_roles}};
}
Json TraceRules(const TransitionDetail& detail) {
  return {{"action", "stage_transition"}, {"linked_advice_ids", NullIfEmpty(detail.advice_ids)}};
}

// Runs `write`, which keeps up to `bytes` more of the project's, where they fit beside all else
// that it keeps; past agent.max_disk it is refused and `write` does not run. What a write that
// fails half way leaves counts from the next time the count is taken.
Result<void> Weighed(const Project& project, const config::RowRoom& rows, uint64_t bytes,
                     const std::function<Result<void>()>& write) {
  TRY(rows.Hold(project.ctx, project.project_id, bytes));
  // The result is kept rather than passed through TRY, because Settle has to follow Hold whether
  // or not the write succeeded.
  Result<void> written = write();
  rows.Settle(project.project_id, bytes, written.has_value());
  return written;
}

// Gives the ids of the new agents.
Result<Names> CreateMissingRoles(const Project& project, const Staffing& staffing,
                                 const Names& roles, const std::string& operator_id) {
  // Hires one role after another and stops at the first failure. Agents hired up to then stay, and
  // their ids are not returned.
  Names created;
  for (const std::string& role : roles) {
    // Skips a role that has been filled since MissingRoles ran, so fewer agents may be created
    // than were weighed.
    if (ServingAgents(project).Where("role = ?", role).Exists().value_or(false)) continue;
    const GrowthAdvice advice = TRY(BuildTransitionRoleAdvice(project, staffing, role));
    // ExpandRole gets only the id, so the advice must be stored before this call.
    created.push_back(TRY(ExpandRole(project, staffing, advice.advice_id, operator_id),
                          "批量扩编岗位 {} 失败", role));
  }
  return created;
}

// Reads, checks and sizes everything first, then writes within Weighed. The caller must hold the
// project's turn and pass a detached project.
Result<void> Apply(const Project& project, const config::RowRoom& rows, const Staffing& staffing,
                   const TransitionOrder& order) {
  const model::OrgStage stage = TRY(ValidateTransitionTarget(project, order.target));
  const OrgTransitionSnapshot snapshot = TRY(CaptureOrgSnapshot(project));
  // Roles named in the order replace the recommended ones entirely; the two lists are not merged.
  const Names asked = order.roles.empty() ? RecommendedRoles(stage) : order.roles;
  const Names roles = MissingRoles(project, asked);

  const std::string reason = "阶段切换至 " + order.target;
  TransitionDetail detail{snapshot, std::nullopt, order.target, order.linked_advice_ids};
  Change trail{.entity_id = project.project_id,
               .action = OrgAction::kTransition,
               .reason = reason,
               .operator_id = order.operator_id,
               .rollback_point = "transition-" + crypto::NewUuid()};
  // Weighed with an id as long as any agent's for each role that it hires.
  detail.created_roles = NullIfEmpty(Names(roles.size(), crypto::NewUuid()));
  // Set here only to be measured. With three missing roles it carries three made-up ids, which the
  // real ones replace once the agents exist.
  trail.detail = detail;
  // Its decision trace keeps the roles asked for, as they were asked.
  uint64_t bytes = KeptBytes(trail) + TraceInput(order.target, asked, detail).Encode().size() +
                   TraceRules(detail).Encode().size();
  for (const std::string& role : roles) bytes += HiringBytes(project, staffing, role);

  return Weighed(project, rows, bytes, [&]() -> Result<void> {
    // Hiring comes before the stage switch, so a failed hire leaves the project in its old stage.
    const Names created = TRY(CreateMissingRoles(project, staffing, roles, order.operator_id));
    // The new stage starts as not reached, whatever maturity the old one had. The count in the
    // reason is that of the agents really created.
    const model::OrgStageState state{
        .stage_id = order.target,
        .maturity = model::StageMaturity::kNotReached,
        .reason = fmt::format("{}，批量扩编 {} 个岗位", reason, created.size()),
        .detected_at = project.db.Now()};
    TRY(SetProjectStage(project, state), "更新阶段状态失败");

    detail.created_roles = NullIfEmpty(created);
    trail.detail = detail;
    // Both rollbacks start from this entry and cannot undo the transition without it. The separate
    // error lets a caller tell this case from failures that left the old stage in place.
    TRY_OR(WriteChangeLog(project, trail), Errorf(kErrTransitionUnrecorded, "{}", error));
    // By now the stage and its log entry are stored, so a failed trace is only logged and the
    // transition still counts as done.
    log::WarnIfFailed(
        RecordDecisionTrace(project, kTraceEntity, TraceInput(order.target, asked, detail),
                            TraceRules(detail)),
        "evo: org_transition 决策依据链落库失败（阶段切换已生效，审计腿缺失）",
        {{"project_id", project.project_id}, {"target", order.target}});
    return {};
  });
}

// The rollback point is a fresh UUID for each transition and PlanUndo copies it, so a match means
// this very transition was undone. The entry for declined advice repeats it too, but under
// kRollback, which this query does not look at.
Result<bool> WasUndone(const Project& project, const ChangeLog& transition) {
  return OrgChanges(project, OrgAction::kTransitionRollback)
      .Where("rollback_point = ?", transition.rollback_point)
      .Exists();
}

Result<std::optional<ChangeLog>> FindTransitionLogByAdvice(const Project& project,
                                                           std::string_view advice_id) {
  const auto transitions =
      TRY(OrgChanges(project, OrgAction::kTransition).Limit(kSearchedTransitions).Find());
  const auto found = std::ranges::find_if(transitions, [&](const ChangeLog& entry) {
    // An entry whose detail cannot be decoded yields no advice ids and is passed over, so one
    // damaged log does not end the search.
    return IsOneOf(advice_id, json::DecodeOr<TransitionDetail>(entry.detail).advice_ids);
  });
  return found == transitions.end() ? std::nullopt : std::optional(*found);
}

// A status update that fails is logged and the loop goes on, so one agent cannot keep the chart
// and stage from being restored.
void StopAgents(const Project& project, const Names& agent_ids) {
  const agent::OrgManager org(project.db);
  for (const std::string& agent_id : agent_ids) {
    log::WarnIfFailed(org.UpdateAgentStatus(project.ctx, agent_id, model::AgentStatus::kInactive),
                      "evo: 回退已生效但切换时新建的角色未停用（orgManager 臂），角色可能仍在编",
                      {{"project_id", project.project_id}, {"agent_id", agent_id}});
  }
}

// A rollback of a transition, planned before it is carried out so that its trail can be weighed.
struct Rollback {
  TransitionDetail detail;
  Change trail;
};

Json UndoDetail(const TransitionDetail& detail, int64_t extra_removed_nodes) {
  return {{"extra_removed_nodes", extra_removed_nodes},
          {"restored_stage", detail.snapshot.stage.stage_id},
          {"stopped_roles", detail.created_roles},
          {"target", detail.target}};
}

// Only reads. An entry with a damaged snapshot is refused here, before any agent is stopped.
Result<Rollback> PlanUndo(const Project& project, const ChangeLog& transition,
                          const std::string& operator_id) {
  auto detail = TRY_OR(json::Decode<TransitionDetail>(transition.detail),
                       AppError(kErrInternal, "解析切换快照失败：transition 留痕 Detail 已损坏"));
  // Weighed as though it removed every node that the chart has now.
  const int64_t nodes = TRY(project.Of<model::OrgChartNode>().Count());
  Change trail{.entity_id = project.project_id,
               .action = OrgAction::kTransitionRollback,
               .detail = UndoDetail(detail, nodes),
               .reason = "回退阶段切换",
               .operator_id = operator_id,
               .rollback_point = transition.rollback_point};
  return Rollback{std::move(detail), std::move(trail)};
}

// Stops the agents, restores the chart, then the stage, and logs last. Since WasUndone looks for
// that log entry, an undo that fails on the way does not count as done and can be tried again.
Result<void> Undo(const Project& project, Rollback& rollback) {
  const TransitionDetail& detail = rollback.detail;
  StopAgents(project, detail.created_roles.value_or(Names()));
  const int64_t extra =
      TRY(RestoreOrgChart(project, detail.snapshot.org_charts), "恢复组织节点失败");
  TRY(SetProjectStage(project, detail.snapshot.stage), "恢复阶段状态失败");

  rollback.trail.detail = UndoDetail(detail, extra);
  TRY(WriteChangeLog(project, rollback.trail), "写回退留痕失败");
  log::WarnIfFailed(
      RecordDecisionTrace(project, kTraceEntity,
                          {{"target", detail.target}, {"stopped_roles", detail.created_roles}},
                          {{"action", OrgAction::kTransitionRollback}}),
      "evo: transition_rollback 决策依据链落库失败（回退已生效，审计腿缺失）",
      {{"project_id", project.project_id}});
  return {};
}

}  // namespace

Result<void> Transitions::ApplyTransition(const Project& project, const config::RowRoom& rows,
                                          const TransitionOrder& order) {
  // Waiting for the turn still uses the caller's context; only the work after it is detached. The
  // turn is held until the method returns.
  const auto turn = TRY(turns_.Lock(project.ctx, project.project_id));
  return Apply(Detached(project), rows, staffing_, order);
}

Result<void> Transitions::RollbackTransition(const Project& project, const config::RowRoom& rows,
                                             const std::string& operator_id) {
  const auto turn = TRY(turns_.Lock(project.ctx, project.project_id));
  const auto newest = OrgChanges(project, OrgAction::kTransition).First();
  // Looks at the newest transition alone. After startup → growth → scale, one rollback returns to
  // growth; a second finds the same transition already undone and answers kErrNotFound instead of
  // going on to startup.
  if (!newest || TRY(WasUndone(project, *newest))) {
    return AppError(kErrNotFound, "无阶段切换记录可回退");
  }
  const Project lasting = Detached(project);
  Rollback rollback = TRY(PlanUndo(lasting, *newest, operator_id));
  return Weighed(lasting, rows, KeptBytes(rollback.trail), [&] { return Undo(lasting, rollback); });
}

Result<void> Transitions::RollbackStageUpgradeAdvice(const Project& project,
                                                     const config::RowRoom& rows,
                                                     const GrowthAdvice& advice,
                                                     const std::string& operator_id,
                                                     const std::string& reason) {
  const auto turn = TRY(turns_.Lock(project.ctx, project.project_id));
  const auto transition = TRY(FindTransitionLogByAdvice(project, advice.advice_id));
  if (!transition || TRY(WasUndone(project, *transition))) {
    return AppErrorf(kErrValidation,
                     "建议 {} 未关联阶段切换留痕，无法回滚（可能未落地、已被回退或由其它入口落地）",
                     advice.advice_id);
  }
  const Project lasting = Detached(project);
  Rollback rollback = TRY(PlanUndo(lasting, *transition, operator_id));
  // A second log entry, filed under the advice rather than the project. It is built before Weighed
  // so that its size can be added to that of the rollback's trail.
  const Change declined{.entity_id = advice.advice_id,
                        .action = OrgAction::kRollback,
                        .detail = {{"reason", reason}, {"type", advice.type}},
                        .reason = reason,
                        .operator_id = operator_id,
                        .rollback_point = transition->rollback_point};
  const uint64_t bytes = KeptBytes(rollback.trail) + KeptBytes(declined);
  return Weighed(lasting, rows, bytes, [&]() -> Result<void> {
    // The advice is declined only after the undo has succeeded, so it is not marked as rolled back
    // while its transition still stands.
    TRY(Undo(lasting, rollback));
    TRY(DeclineRolledBackAdvice(lasting, advice.advice_id), "更新建议状态失败");
    return WriteChangeLog(lasting, declined);
  });
}

}  // namespace loom::corvane::evo
