/*
 * Gives a new worker its first records, then checks whether it can take up work. OnboardRole runs
 * inside the expansion's transaction, so an error from it undoes the worker, while
 * SubmitOnboardTest runs afterwards and returns nothing to its caller. The test reads back the
 * agent's status, its active role version and its bound skills, and joins every shortfall into one
 * text. That text drives the rest: empty means passed, and anything else is stored as the error,
 * stops the agent and goes to a person.
 */
#include "corvane/evo/staffing/onboarding.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/autoops/governance/roles/role_manager.h"
#include "corvane/evo/audit_trail.h"
#include "corvane/evo/staffing/resources.h"
#include "corvane/model/autonomy_level.h"

namespace loom::corvane::evo {
namespace {

using model::AgentStatus;

// Quoted in the node's description for the person who decides.
constexpr int kRetryCeiling = 3;

// Empty fields are shown as a dash or a "none yet" text, so the handbook has no blank entries.
std::string Handbook(const model::Agent& agent, const Names& skills) {
  return Render(resources::kHandbook,
                {{"name", agent.name},
                 {"role_key", agent.role},
                 {"description", FirstNonEmpty({agent.role_description, "—"})},
                 {"boundary", FirstNonEmpty({agent.responsibility_boundary, "—"})},
                 {"red_line", FirstNonEmpty({agent.human_red_line, "—"})},
                 {"skills", skills.empty() ? "（暂无）" : Join(skills, "、")}});
}

// Skills that the library lacks are not held against the agent.
Result<Names> UnboundSkills(const Project& project, const GrowthAdvice& advice,
                            std::string_view agent_id) {
  // A draft that cannot be parsed counts as one without skills. Only a failed read of the bindings
  // makes this function fail.
  Names skills = ParseSkillsDraft(advice.skills_draft).value_or(Names());
  if (skills.empty()) return skills;
  const Names bound = TRY(project.db.From<model::AgentSkill>(project.ctx)
                              .Where("agent_id = ?", agent_id)
                              .Pluck<std::string>("skill_id"));
  // With a draft of a, b and c, where a is bound and the library lacks c, only b remains. A
  // library lookup that fails counts as a lacking skill too.
  std::erase_if(skills, [&](const std::string& skill) {
    return IsOneOf(skill, bound) ||
           !agent::SkillVersions(project.ctx, project.db, skill).Exists().value_or(false);
  });
  return skills;
}

// Why the agent is not ready; empty when it is.
std::string EvaluateOnboardReadiness(const Project& project, const GrowthAdvice& advice,
                                     std::string_view agent_id) {
  // All checks run even after one has failed, so the person who decides sees every reason at once.
  // An inactive agent with a missing skill gives two reasons, joined by "；".
  Names reasons;
  // A failed read and a missing agent give the same reason.
  if (const auto agent = agent::OrgManager(project.db).GetAgent(project.ctx, agent_id); !agent) {
    reasons.emplace_back("角色记录不存在");
  } else if (agent->status != AgentStatus::kActive) {
    reasons.push_back(fmt::format("角色状态 {}，未处于在岗可调度状态", agent->status));
  }
  const auto version = autoops::RoleManager(project.db).GetActiveVersion(project.ctx, agent_id);
  if (!version || IsBlank(version->prompt)) reasons.emplace_back("角色未建档激活或提示词为空");
  // If the bindings cannot be read, the agent is held not ready instead of passing unchecked.
  if (const auto unbound = UnboundSkills(project, advice, agent_id); !unbound) {
    reasons.emplace_back("读取技能装配失败");
  } else if (!unbound->empty()) {
    reasons.push_back("期望技能未装配：" + FormatList(*unbound));
  }
  return Join(reasons, "；");
}

Result<void> RecordOnboardResult(const Project& project, std::string_view test_id,
                                 const std::string& faults) {
  // Just one of the two texts is written: result_tail on a pass, error_msg otherwise.
  db::Assignments verdict{{"passed", faults.empty()}};
  if (faults.empty()) {
    verdict.push_back({"result_tail", "上岗就绪校验通过：角色已建档激活、技能白名单已装配"});
  } else {
    verdict.push_back({"error_msg", "上岗就绪校验未通过：" + faults});
  }
  const auto test = project.Of<model::TestRunRecord>().Where("test_id = ?", test_id);
  // An update that matches no row succeeds in the database but stores no verdict, so it is turned
  // into an error for the caller to act on.
  if (TRY(test.Update(verdict), "写回上岗结论失败(test_id={})", test_id) > 0) return {};
  return Errorf("写回上岗结论未命中(test_id={})：test_run_records 影响 0 行", test_id);
}

Result<void> DegradeOnboardFailure(const Project& project, autoops::HumanNodeCreator& nodes,
                                   const GrowthAdvice& advice, const std::string& agent_id,
                                   std::string_view faults) {
  // Stopping comes first because the node's text tells the person whether it worked. A failure
  // here does not end the function, since a person is needed all the more when the agent may still
  // get work.
  auto stopped = agent::OrgManager(project.db)
                     .UpdateAgentStatus(project.ctx, agent_id, AgentStatus::kInactive);
  const std::string consequence =
      stopped
          ? fmt::format("已暂停自动上岗并阻断其进入调度（角色状态置为 {}）", AgentStatus::kInactive)
          : fmt::format("自动停用失败（{}），该角色可能仍在调度中，请立即人工停用",
                        stopped.error());
  const auto node = nodes.CreateNode(
      project.ctx, {.project_id = project.project_id,
                    .task_id = agent_id,
                    .node_type = autoops::NodeType::kDecision,
                    .title = "扩编上岗测试失败，转人工处理",
                    .description = fmt::format(
                        "岗位 {}（{}）上岗就绪校验未通过：{}。{}，"
                        "等待人工决策：重试 / 调整配置 / 淘汰（设计重试上限 {} 次）。",
                        advice.role_name, advice.role_key, faults, consequence, kRetryCeiling),
                    .action = "provision_agent_onboard",
                    .autonomy_level = model::AutonomyLevel::kL2});
  // Once the node exists, the outcome of the stop is the result. If only the node failed, its
  // error is returned, and if both failed, one error carries both causes.
  if (node) return stopped;
  if (stopped) return node.error();
  return node.error().Wrap("停用失败({})且人工节点也未建成", stopped.error());
}

// Leaves a trace under the agent's id when the test record could not take the verdict. If the
// change log cannot be written either, the log line is the last place that holds the cause.
void RecordOnboardVerdictFailure(const Project& project, const GrowthAdvice& advice,
                                 const std::string& agent_id, const Error& cause) {
  const Change change{
      .entity_type = "agent",
      .entity_id = agent_id,
      .action = "onboard_verdict_unpersisted",
      .detail = {{"advice_id", advice.advice_id},
                 {"agent_id", agent_id},
                 {"consequence", "上岗结论未在 test_run_records 落库，本条判定按未交付处理"},
                 {"error", cause.text()}},
      .reason = "上岗结论写回 test_run_records 失败（持久面仍为无结论态）",
      .operator_id = "system"};
  log::ErrorIfFailed(WriteChangeLog(project, change), "expand: 上岗结论写回失败且补偿留痕亦未落库",
                     {{"cause", cause.text()}, {"agent_id", agent_id}});
}

}  // namespace

Result<void> OnboardRole(const Project& tx, const GrowthAdvice& advice, const model::Agent& agent,
                         const Names& skills) {
  const autoops::RoleManager roles(tx.db);
  // The description is empty when no template was found for the role. The agent's name then serves
  // as the prompt, because the readiness test rejects a blank one.
  const autoops::NewRoleVersion first{.role_id = agent.agent_id,
                                      .prompt = FirstNonEmpty({agent.role_description, agent.name}),
                                      .note = "入职建档 v1"};
  const auto version = TRY(roles.CreateVersion(tx.ctx, first), "创建角色版本失败");
  // The readiness test asks for the active version, so creating one without promoting it would not
  // be enough.
  TRY(roles.PromoteVersion(tx.ctx, agent.agent_id, version.id), "激活角色版本失败");

  model::OrgDocument handbook{.project_id = tx.project_id,
                              .title = agent.name + " 岗位档案",
                              .content = Handbook(agent, skills),
                              .type = "handbook",
                              .source_refs = "[]",
                              .version = 1,
                              .generated_at = tx.db.Now()};
  TRY(roles.SaveOrgDocument(tx.ctx, handbook), "保存岗位档案失败");

  // No real task exists yet, so the task id is made from the advice: advice "a7" gives
  // "onboard:a7".
  const model::RoleExperience experience{
      .role_id = agent.agent_id,
      .task_id = "onboard:" + advice.advice_id,
      .content = "入职建档：依据岗位模板初始化职责边界与技能白名单，等待首次任务实践沉淀。",
      .source = "manual"};
  TRY(roles.RecordExperience(tx.ctx, experience), "记录入职经验失败");
  return {};
}

void SubmitOnboardTest(const Project& project, autoops::HumanNodeCreator& nodes,
                       const GrowthAdvice& advice, const std::string& agent_id) {
  const auto test = autoops::RoleManager(project.db)
                        .BeforeOnboardTest(project.ctx, agent_id)
                        .value_or(std::nullopt);
  // Without a test record there is nothing to judge: the agent keeps its status and no person is
  // asked.
  if (!test) return;
  const std::string faults = EvaluateOnboardReadiness(project, advice, agent_id);
  // The result is kept for later, not returned on failure, so an unready agent is stopped even if
  // its verdict could not be stored.
  const auto recorded = RecordOnboardResult(project, test->test_id, faults);
  if (!faults.empty()) {
    log::ErrorIfFailed(
        DegradeOnboardFailure(project, nodes, advice, agent_id, faults),
        "evo: 上岗降级处置未完全落地（停用腿或人工节点腿失败），扩编继续但该角色状态需人工确认",
        {{"agent_id", agent_id}, {"advice_id", advice.advice_id}});
  }
  if (!recorded) RecordOnboardVerdictFailure(project, advice, agent_id, recorded.error());
}

}  // namespace loom::corvane::evo
