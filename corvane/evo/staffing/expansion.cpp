/*
 * Creates the worker that an advice asks for, and retires it again. ExpandRole first collects
 * template, manager, owner and budget state into a Vacancy, then FillVacancy writes all the rows
 * in one transaction, and the readiness test follows once that has succeeded. The change log entry
 * of the expansion links the two directions: it carries the new agent's id as its rollback point,
 * and RollbackRoleExpansion finds the agent through that entry alone. Action and entity_id must
 * therefore stay the same where the entry is written and where it is looked up.
 */
#include "corvane/evo/staffing/expansion.h"

#include "base/core/text.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/errors/errors.h"
#include "corvane/evo/audit_trail.h"
#include "corvane/evo/org_chart.h"
#include "corvane/evo/staffing/onboarding.h"
#include "corvane/evo/staffing/role_source.h"
#include "corvane/model/project_config.h"
#include "corvane/projectowner/owner.h"

namespace loom::corvane::evo {
namespace {

using model::Agent;

// The highest suffix, not a count of suffixes: "name" and "name-2" to "name-99" make 99 instances.
constexpr int kMaxInstances = 99;

// What an expansion looks up beforehand. These reads may fail without harm, whereas inside the
// transaction a failure would spoil it.
struct Vacancy {
  agent::CreateAgentInput agent;  // Still without a name.
  // Leads to a warning in the change log and does not stop the expansion.
  bool over_budget = false;
};

// A bare user id would count as a malformed owner, whose agent anybody may take over.
std::string ResolveOwnerID(const Project& project, const Agent& manager,
                           std::string_view operator_id) {
  // A failed lookup counts as an empty owner, so the manager's owner, then the operator, then
  // "system" takes its place.
  const auto stored = projectowner::ResolveRaw(project.ctx, project.db, project.project_id);
  const std::string owner =
      FirstNonEmpty({stored.value_or(""), manager.owner_id, operator_id, "system"});
  // "42" becomes "u42", while "u42" and "system" stay as they are. The fallback above keeps
  // `owner` from being empty, for which all_of would also be true.
  return std::ranges::all_of(owner, IsAsciiDigit) ? "u" + owner : owner;
}

// With a budget of 1000 and 800 used, a cost of 250 exceeds the remaining 200, but a cost of
// exactly 200 does not. A project without a readable config, or with a budget of 0, never exceeds
// it.
bool ExceedsBudget(const Project& project, double monthly_cost) {
  const auto config = project.Of<model::ProjectConfig>().First();
  return config && config->ai_budget > 0 &&
         monthly_cost > config->ai_budget - config->ai_budget_used;
}

Vacancy DescribeVacancy(const Project& project, const agent::RoleLibrary& library,
                        const GrowthAdvice& advice, std::string_view operator_id) {
  const agent::RoleTemplate role = ResolveRoleTemplate(project, library, advice.role_key);
  // If no manager can be read, a default Agent stands in, and its fields supply the parent and the
  // owner candidate.
  const Agent manager = Managers(project).First().value_or(Agent());
  return {.agent = {.project_id = project.project_id,
                    .role = advice.role_key,
                    .type = model::AgentType::kWorker,
                    .parent_agent_id = manager.agent_id,
                    .owner_id = ResolveOwnerID(project, manager, operator_id),
                    .role_description = role.role_description,
                    .responsibility_boundary =
                        FirstNonEmpty({advice.responsibility, role.responsibility_boundary}),
                    .human_red_line = role.human_red_line},
          .over_budget = ExceedsBudget(project, advice.est_monthly_cost)};
}

// Only a further instance of a role may step aside to "name-2", "name-3" and so on.
Result<std::string> ChooseName(const Project& tx, const GrowthAdvice& advice) {
  const std::string base = FirstNonEmpty({advice.role_name, advice.role_key});
  if (base.empty()) return Error("advice 缺少角色名");
  // Inactive agents are left out, so the name of a worker that was rolled back does not count as
  // taken here.
  const Names taken = TRY(ServingAgents(tx).Pluck<std::string>("name"));
  if (!IsOneOf(base, taken)) return base;
  if (advice.type != AdviceType::kScaleOut) {
    return AppErrorf(kErrValidation, "角色名 {} 已存在，禁止重复扩编", base);
  }
  // With "Tester" and "Tester-2" taken, a scale-out gets "Tester-3". A gap is filled first: if
  // only "Tester" and "Tester-3" are taken, the result is "Tester-2".
  for (int instance = 2; instance <= kMaxInstances; ++instance) {
    std::string name = fmt::format("{}-{}", base, instance);
    if (!IsOneOf(name, taken)) return name;
  }
  return AppErrorf(kErrValidation, "角色 {} 并行实例已达上限，禁止继续扩编", base);
}

Result<std::vector<agent::SkillBinding>> LatestVersions(const Project& tx, const Names& skills) {
  std::vector<agent::SkillBinding> bindings;
  for (const std::string& skill : skills) {
    // The first row counts as the latest, so this depends on the order that SkillVersions gives. A
    // single skill without any version fails the whole expansion.
    const auto latest = TRY(agent::SkillVersions(tx.ctx, tx.db, skill).FirstOrNone(),
                            "查询技能 {} 最新版本失败", skill);
    if (!latest) return AppErrorf(kErrValidation, "技能 {} 不存在于技能库", skill);
    bindings.push_back({skill, latest->version});
  }
  return bindings;
}

// Written in the expansion's transaction, so the warning vanishes with the worker if a later step
// fails.
Result<void> WarnOfBudget(const Project& tx, const GrowthAdvice& advice,
                          const std::string& operator_id) {
  return WriteChangeLog(
      tx, {.entity_id = advice.advice_id,
           .action = OrgAction::kBudgetWarn,
           .detail = {{"est_monthly_cost", advice.est_monthly_cost}, {"role_key", advice.role_key}},
           .reason = "扩编后估算成本超出项目预算剩余，触发预警（MVP 仅记录不熔断）",
           .operator_id = operator_id});
}

Result<Agent> CreateWorker(const Project& tx, const agent::CreateAgentInput& input) {
  auto created = agent::OrgManager(tx.db).CreateAgent(tx.ctx, input);
  if (created) return created;
  // ChooseName cannot see a name that another transaction is just about to commit. The unique
  // constraint catches that case, which is then reported as a validation error like any other
  // taken name.
  if (!created.error().Is(ErrorKind::kUniqueViolation)) return created.error().Wrap("创建角色失败");
  return AppErrorf(kErrValidation, "角色名 {} 已存在（并发重复创建已被唯一约束拦截）", input.name);
}

Result<std::string> FillVacancy(const Project& tx, const GrowthAdvice& advice, Vacancy vacancy,
                                const std::string& operator_id) {
  // Name, skills and versions are settled before the worker is created, as each of them can still
  // refuse the advice.
  vacancy.agent.name = TRY(ChooseName(tx, advice));
  // The skills come from the advice alone; those of the role template are not bound.
  const Names skills = TRY(ParseSkillsDraft(advice.skills_draft));
  const auto bindings = TRY(LatestVersions(tx, skills));
  if (vacancy.over_budget) TRY(WarnOfBudget(tx, advice, operator_id), "写预算预警留痕失败");

  // The steps that follow all need the id of the created agent.
  const Agent worker = TRY(CreateWorker(tx, vacancy.agent));
  TRY(CreateOrgChartNode(tx, worker));
  if (!bindings.empty()) {
    TRY(agent::OrgManager(tx.db).BindSkills(tx.ctx, worker.agent_id, bindings), "装配技能失败");
  }
  TRY(OnboardRole(tx, advice, worker, skills));

  // AgentCreatedBy later reads this entry; without it the expansion could not be rolled back. Role
  // and name come from the created worker, so a numbered name such as "Tester-2" is what gets
  // logged.
  const Change trail{.entity_id = advice.advice_id,
                     .action = OrgAction::kExpand,
                     .detail = {{"agent_id", worker.agent_id},
                                {"est_monthly_cost", advice.est_monthly_cost},
                                {"role_key", worker.role},
                                {"role_name", worker.name},
                                {"skills", skills}},
                     .reason = advice.reason,
                     .operator_id = operator_id,
                     .rollback_point = worker.agent_id};
  TRY(WriteChangeLog(tx, trail), "写扩编留痕失败");
  // Part of the same transaction, so the advice becomes applied only together with its worker.
  TRY(MarkAdviceApplied(tx, advice.advice_id, operator_id), "更新建议状态失败");
  return worker.agent_id;
}

Result<std::string> AgentCreatedBy(const Project& project, const GrowthAdvice& advice) {
  const auto trails = OrgChanges(project, OrgAction::kExpand);
  const auto trail = TRY_OR(trails.Where("entity_id = ?", advice.advice_id).First(),
                            AppError(kErrNotFound, "未找到扩编留痕，无法回滚"));
  // Without an id there is no telling which agent to stop, so the rollback ends before it changes
  // anything.
  if (trail.rollback_point.empty()) return AppError(kErrValidation, "扩编留痕缺少回滚点 agentID");
  return trail.rollback_point;
}

}  // namespace

db::Query<Agent> ServingAgents(const Project& project) {
  return project.Of<Agent>().Where("status <> ?", model::AgentStatus::kInactive);
}

Result<std::string> ExpandRole(const Project& project, const Staffing& staffing,
                               const std::string& advice_id, const std::string& operator_id) {
  const GrowthAdvice advice = TRY(GetAdvice(project, advice_id));
  // AcceptAdvice arrives with the advice already accepted, but pending passes as well. Applied
  // advice is refused, so repeating a finished expansion does not add a second worker.
  if (!IsOneOf(advice.status, {AdviceStatus::kAccepted, AdviceStatus::kPending})) {
    return AppErrorf(kErrValidation, "建议状态 {} 不可扩编，仅 accepted/pending 可执行",
                     advice.status);
  }
  const Vacancy vacancy = DescribeVacancy(project, staffing.library, advice, operator_id);
  std::string agent_id = TRY(Atomically(
      project, [&](const Project& tx) { return FillVacancy(tx, advice, vacancy, operator_id); }));
  // Runs after the transaction, so nothing it finds can undo the worker. The id is returned even
  // if the test has just stopped the agent.
  SubmitOnboardTest(Detached(project), staffing.nodes, advice, agent_id);
  return agent_id;
}

Result<void> RollbackRoleExpansion(const Project& project, const config::RowRoom& rows,
                                   const GrowthAdvice& advice, const std::string& operator_id,
                                   const std::string& reason) {
  // Declined alone does not prove a rollback, since advice can also be declined without ever being
  // expanded. Only together with a rollback entry is the work already done; otherwise the search
  // for the expansion entry decides.
  if (advice.status == AdviceStatus::kDeclined) {
    const auto earlier =
        OrgChanges(project, OrgAction::kRollback).Where("entity_id = ?", advice.advice_id);
    if (TRY(earlier.Exists(), "查询回滚留痕失败")) return {};
  }
  const std::string agent_id = TRY(AgentCreatedBy(project, advice));
  const Change trail{.entity_id = advice.advice_id,
                     .action = OrgAction::kRollback,
                     .detail = {{"agent_id", agent_id}, {"reason", reason}},
                     .reason = reason,
                     .operator_id = operator_id,
                     .rollback_point = agent_id};
  // The entry is built beforehand so that its size can be weighed before the transaction starts.
  return rows.Keep(project.ctx, project.project_id, KeptBytes(trail), [&] {
    return Atomically(project, [&](const Project& tx) -> Result<void> {
      // The agent's row stays and only turns inactive, whereas its chart node is deleted.
      TRY(agent::OrgManager(tx.db).UpdateAgentStatus(tx.ctx, agent_id,
                                                     model::AgentStatus::kInactive),
          "停用 Agent 失败");
      TRY(tx.Of<model::OrgChartNode>().Where("agent_id = ?", agent_id).Delete(),
          "删除组织节点失败");
      TRY(WriteChangeLog(tx, trail), "写回滚留痕失败");
      // Together with the entry above, this is what the check at the top looks for when the
      // rollback is repeated.
      TRY(DeclineRolledBackAdvice(tx, advice.advice_id), "更新建议状态失败");
      return {};
    });
  });
}

}  // namespace loom::corvane::evo
