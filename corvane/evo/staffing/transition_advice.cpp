/*
 * Checks a requested stage change and writes the advice rows that go with it. ProposeTransition
 * stores pending advice whose evidence JSON names the target stage, and ProposedStage reads that
 * name back. BuildTransitionRoleAdvice serves the transition itself: for one missing role it
 * stores advice that is already accepted, which the caller then passes by id to ExpandRole. Both
 * moves and proposals go through ValidateTransitionTarget first, so a bad target is refused before
 * anything is stored.
 */
#include "corvane/evo/staffing/transition_advice.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/errors/errors.h"
#include "corvane/evo/staffing/role_source.h"
#include "corvane/evo/stage_state.h"
#include "corvane/evo/stages.h"
#include "corvane/model/autonomy_level.h"

namespace loom::corvane::evo {
namespace {

using model::OrgStage;

// The key under which ProposeTransition writes the target and ProposedStage looks for it. Stored
// advice holds it too, so a new spelling would leave older rows without a readable target.
constexpr auto kTargetKey = "to_stage";
constexpr auto kUnknown = "未知";

std::string StageCostRange(const OrgStage& stage) {
  // Undefined only when both ends are 0. Costs of 50 and 150 give "$50–150", and 0 and 30 still
  // give "$0–30".
  if (stage.est_monthly_cost_low == 0 && stage.est_monthly_cost_high == 0) return "未定义";
  return fmt::format("${:.0f}–{:.0f}", stage.est_monthly_cost_low, stage.est_monthly_cost_high);
}

// The decision node that asks a person for the dropped skills. It takes the advice's id as its
// task id, so the two can be matched later.
autoops::CreateNodeRequest AskForSkills(const GrowthAdvice& advice, const Names& dropped) {
  return {.project_id = advice.project_id,
          .task_id = advice.advice_id,
          .node_type = autoops::NodeType::kDecision,
          .title = fmt::format("岗位 {} 缺技能上岗，请补齐技能", advice.role_name),
          .description = fmt::format(
              "阶段切换批量扩编岗位 {}（{}）时，技能 {} 不在运行期技能库，已降级跳过装配，"
              "角色已带缺口上岗。请补齐技能库后在角色管理中重新装配，或调整岗位模板。",
              advice.role_key, advice.role_name, FormatList(dropped)),
          .action = "provision_role_skills",
          .autonomy_level = model::AutonomyLevel::kL2};
}

}  // namespace

Result<OrgStage> ValidateTransitionTarget(const Project& project, const std::string& target) {
  if (target.empty()) return AppError(kErrValidation, "目标阶段不能为空");
  // A name longer than any stage's is known to be none before it is looked for.
  if (!db::CheckTextLength(OrgStage::Table(), "stage_id", target)) {
    return AppErrorf(kErrValidation, "目标阶段 {} 不存在", Echoed(target));
  }
  // Whatever makes the lookup fail is answered as an unknown stage; the cause itself is not passed
  // on.
  OrgStage stage = TRY_OR(GetStage(project, target),
                          AppErrorf(kErrValidation, "目标阶段 {} 不存在", Echoed(target)));
  // A project without a stored state counts as being in the startup stage, so for it a move to
  // startup is refused here.
  if (TRY(GetProjectStage(project)).stage_id == target) {
    return AppErrorf(kErrValidation, "目标阶段 {} 与当前阶段相同", Echoed(target));
  }
  return stage;
}

Result<GrowthAdvice> ProposeTransition(const Project& project, const std::string& target) {
  const OrgStage to = TRY(ValidateTransitionTarget(project, target));
  if (TRY(AdviceInCooldown(project, AdviceType::kStageUpgrade, ""))) {
    return AppErrorf(kErrValidation,
                     "项目 {} 已存在待确认/已确认或冷却期内的阶段升级建议，"
                     "本次不再重复产出（ISSUE-W4-78 幂等闸）",
                     project.project_id);
  }
  const std::string current = TRY(GetProjectStage(project)).stage_id;
  // Not wrapped in TRY: a current stage whose definition cannot be read must not block the
  // proposal. Its name and cost then appear as kUnknown in the reason.
  const auto from = GetStage(project, current);
  const Names roles = RecommendedRoles(to);

  GrowthAdvice advice = NewAdvice(project, AdviceType::kStageUpgrade);
  advice.title = fmt::format("进入{}阶段", to.name);
  advice.reason =
      fmt::format("阶段升级：{}（{}）→ {}（{}），估算月成本 {} → {}，推荐岗位集：{}", current,
                  from ? from->name : kUnknown, target, to.name,
                  from ? StageCostRange(*from) : kUnknown, StageCostRange(to), FormatList(roles));
  advice.evidence =
      json::Encode({{"from_stage", current}, {"recommended_roles", roles}, {kTargetKey, target}});
  TRY(project.db.Create(project.ctx, advice), "写入阶段升级建议失败");
  return advice;
}

std::string ProposedStage(const GrowthAdvice& advice) {
  // Evidence that does not parse is taken as null instead of raising an error.
  return Json::ParseOrNull(advice.evidence)[kTargetKey].String();
}

Result<GrowthAdvice> BuildTransitionRoleAdvice(const Project& project, const Staffing& staffing,
                                               const std::string& role_key) {
  const agent::RoleTemplate role = ResolveRoleTemplate(project, staffing.library, role_key);
  Names kept;
  Names dropped;
  // Splits the template's skills by whether the library has a version of them. With a, b and c in
  // the template and b unknown, kept is [a, c] and dropped is [b]. A failed check ends the method
  // before any row is written.
  for (const std::string& skill : role.skills) {
    const auto versions = agent::SkillVersions(project.ctx, project.db, skill);
    const bool known = TRY(versions.Exists(), "校验技能 {} 失败", skill);
    (known ? kept : dropped).push_back(skill);
  }

  GrowthAdvice advice = NewAdvice(project, AdviceType::kRoleAdd);
  advice.status = AdviceStatus::kAccepted;
  advice.role_key = role_key;
  advice.role_name = FirstNonEmpty({role.role_name, role_key});
  advice.title = "增员：" + advice.role_name;
  advice.reason = "阶段切换批量扩编";
  // Only the skills that were found go into the draft; the others are named in the reason and the
  // evidence.
  advice.skills_draft = json::Encode(kept);
  Json evidence{{"role_key", role_key}};
  if (!dropped.empty()) {
    advice.reason +=
        fmt::format("（技能 {} 不在运行期技能库，已降级跳过装配）", FormatList(dropped));
    evidence.Set("dropped_skills", dropped);
    evidence.Set("dropped_reason", "技能库缺失，跳过装配以免批量扩编半态失败");
  }
  advice.evidence = evidence.Encode();
  TRY(project.db.Create(project.ctx, advice), "构造临时增员建议失败");
  if (!dropped.empty()) {
    // Comes after the advice is stored, so an error here leaves that row behind, and the caller
    // stops before it hires the role.
    TRY(staffing.nodes.CreateNode(project.ctx, AskForSkills(advice, dropped)),
        "创建技能缺失降级提醒节点失败");
  }
  return advice;
}

}  // namespace loom::corvane::evo
