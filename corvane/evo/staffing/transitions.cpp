#include "corvane/evo/staffing/transitions.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/errors/errors.h"
#include "corvane/evo/audit_trail.h"
#include "corvane/evo/org_chart.h"
#include "corvane/evo/staffing/transition_advice.h"
#include "corvane/evo/stage_state.h"
#include "corvane/evo/stages.h"

namespace loom::corvane::evo {
namespace {

using model::ChangeLog;

constexpr auto kTraceEntity = "org_transition";
constexpr int64_t kSearchedTransitions = 50;

struct OrgTransitionSnapshot {
  model::OrgStageState stage;
  std::vector<model::OrgChartNode> org_charts;
  int64_t org_chart_count = 0;
};
JSON_FIELDS(OrgTransitionSnapshot, stage, org_charts, org_chart_count);

// The detail of a transition's change log.
struct TransitionDetail {
  OrgTransitionSnapshot snapshot;
  std::optional<Names> created_roles;  // The ids of their agents.
  std::string target;
  Names advice_ids;
};
JSON_FIELDS(TransitionDetail, snapshot, created_roles, target, OMIT_EMPTY(advice_ids));

std::optional<Names> NullIfEmpty(const Names& names) {
  return names.empty() ? std::nullopt : std::optional(names);
}

Result<OrgTransitionSnapshot> CaptureOrgSnapshot(const Project& project) {
  OrgTransitionSnapshot snapshot;
  snapshot.stage = TRY(GetProjectStage(project));
  snapshot.org_charts = TRY(project.Of<model::OrgChartNode>().Order("id").Find());
  snapshot.org_chart_count = std::ssize(snapshot.org_charts);
  return snapshot;
}

// Gives the ids of the new agents.
Result<Names> CreateMissingRoles(const Project& project, const Staffing& staffing,
                                 const Names& roles, const std::string& operator_id) {
  Names created;
  for (const std::string& role : roles) {
    const auto serving = ServingAgents(project).Where("role = ?", role);
    if (role.empty() || serving.Exists().value_or(false)) continue;
    const GrowthAdvice advice = TRY(BuildTransitionRoleAdvice(project, staffing, role));
    created.push_back(TRY(ExpandRole(project, staffing, advice.advice_id, operator_id),
                          "批量扩编岗位 {} 失败", role));
  }
  return created;
}

Result<void> Apply(const Project& project, const Staffing& staffing, const TransitionOrder& order) {
  const model::OrgStage stage = TRY(ValidateTransitionTarget(project, order.target));
  const OrgTransitionSnapshot snapshot = TRY(CaptureOrgSnapshot(project));
  const Names roles = order.roles.empty() ? RecommendedRoles(stage) : order.roles;
  const Names created = TRY(CreateMissingRoles(project, staffing, roles, order.operator_id));

  const std::string reason = "阶段切换至 " + order.target;
  const model::OrgStageState state{
      .stage_id = order.target,
      .maturity = model::StageMaturity::kNotReached,
      .reason = fmt::format("{}，批量扩编 {} 个岗位", reason, created.size()),
      .detected_at = project.db.Now()};
  TRY(SetProjectStage(project, state), "更新阶段状态失败");

  const TransitionDetail detail{snapshot, NullIfEmpty(created), order.target,
                                order.linked_advice_ids};
  const Change trail{.entity_id = project.project_id,
                     .action = OrgAction::kTransition,
                     .detail = detail,
                     .reason = reason,
                     .operator_id = order.operator_id,
                     .rollback_point = "transition-" + crypto::NewUuid()};
  TRY_OR(WriteChangeLog(project, trail), Errorf(kErrTransitionUnrecorded, "{}", error));
  log::WarnIfFailed(
      RecordDecisionTrace(
          project, kTraceEntity,
          {{"target", order.target}, {"roles", roles}, {"created_roles", detail.created_roles}},
          {{"action", "stage_transition"}, {"linked_advice_ids", NullIfEmpty(detail.advice_ids)}}),
      "evo: org_transition 决策依据链落库失败（阶段切换已生效，审计腿缺失）",
      {{"project_id", project.project_id}, {"target", order.target}});
  return {};
}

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
    return IsOneOf(advice_id, json::DecodeOr<TransitionDetail>(entry.detail).advice_ids);
  });
  return found == transitions.end() ? std::nullopt : std::optional(*found);
}

void StopAgents(const Project& project, const Names& agent_ids) {
  const agent::OrgManager org(project.db);
  for (const std::string& agent_id : agent_ids) {
    log::WarnIfFailed(org.UpdateAgentStatus(project.ctx, agent_id, model::AgentStatus::kInactive),
                      "evo: 回退已生效但切换时新建的角色未停用（orgManager 臂），角色可能仍在编",
                      {{"project_id", project.project_id}, {"agent_id", agent_id}});
  }
}

Result<void> Undo(const Project& project, const ChangeLog& transition,
                  const std::string& operator_id) {
  const auto detail =
      TRY_OR(json::Decode<TransitionDetail>(transition.detail),
             AppError(kErrInternal, "解析切换快照失败：transition 留痕 Detail 已损坏"));
  StopAgents(project, detail.created_roles.value_or(Names()));
  const int64_t extra =
      TRY(RestoreOrgChart(project, detail.snapshot.org_charts), "恢复组织节点失败");
  TRY(SetProjectStage(project, detail.snapshot.stage), "恢复阶段状态失败");

  const Change trail{.entity_id = project.project_id,
                     .action = OrgAction::kTransitionRollback,
                     .detail = {{"extra_removed_nodes", extra},
                                {"restored_stage", detail.snapshot.stage.stage_id},
                                {"stopped_roles", detail.created_roles},
                                {"target", detail.target}},
                     .reason = "回退阶段切换",
                     .operator_id = operator_id,
                     .rollback_point = transition.rollback_point};
  TRY(WriteChangeLog(project, trail), "写回退留痕失败");
  log::WarnIfFailed(
      RecordDecisionTrace(project, kTraceEntity,
                          {{"target", detail.target}, {"stopped_roles", detail.created_roles}},
                          {{"action", OrgAction::kTransitionRollback}}),
      "evo: transition_rollback 决策依据链落库失败（回退已生效，审计腿缺失）",
      {{"project_id", project.project_id}});
  return {};
}

}  // namespace

Result<void> Transitions::ApplyTransition(const Project& project, const TransitionOrder& order) {
  const auto turn = TRY(turns_.Lock(project.ctx, project.project_id));
  return Apply(Detached(project), staffing_, order);
}

Result<void> Transitions::RollbackTransition(const Project& project,
                                             const std::string& operator_id) {
  const auto turn = TRY(turns_.Lock(project.ctx, project.project_id));
  const auto newest = OrgChanges(project, OrgAction::kTransition).First();
  if (!newest || TRY(WasUndone(project, *newest))) {
    return AppError(kErrNotFound, "无阶段切换记录可回退");
  }
  return Undo(Detached(project), *newest, operator_id);
}

Result<void> Transitions::RollbackStageUpgradeAdvice(const Project& project,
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
  TRY(Undo(lasting, *transition, operator_id));
  TRY(DeclineRolledBackAdvice(lasting, advice.advice_id), "更新建议状态失败");
  return WriteChangeLog(lasting, {.entity_id = advice.advice_id,
                                  .action = OrgAction::kRollback,
                                  .detail = {{"reason", reason}, {"type", advice.type}},
                                  .reason = reason,
                                  .operator_id = operator_id,
                                  .rollback_point = transition->rollback_point});
}

}  // namespace loom::corvane::evo
