/*
 * Turns a sensing of the stage into stored growth advice. DetectGaps gathers the roles that the
 * project has, runs three rules on one Detection and inserts what they found. The rules share the
 * list of finds through Offer, which drops advice whose type and role were found earlier in the
 * run or are in cooldown, so the order of the rules decides which reason is kept. Nothing is
 * stored until all three rules have succeeded.
 */
#include "corvane/evo/gaps/gap_detection.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "corvane/evo/gaps/backlog.h"
#include "corvane/evo/org_chart.h"
#include "corvane/evo/stages.h"

namespace loom::corvane::evo {
namespace {

using model::OrgStage;
using model::StageMaturity;

// The backlog must exceed this: 20 tasks give no advice, 21 do.
constexpr int64_t kBacklogThreshold = 20;
constexpr auto kDefaultRole = "general_executor";
constexpr double kRoleMonthlyCost = 300;  // In yuan.

Result<Names> InstantiatedRoleKeys(const Project& project) {
  Names keys = TRY(project.Of<model::OrgChartNode>()
                       .Where("node_type = ? AND role_key <> ''", ChartNodeType::kRole)
                       .Pluck<std::string>("role_key"));
  // A role counts as present through either a chart node or an active agent. The list may hold
  // duplicates, which do no harm as it is only searched.
  const Names staffed = TRY(ActiveAgents(project).Where("role <> ''").Pluck<std::string>("role"));
  keys.insert(keys.end(), staffed.begin(), staffed.end());
  return keys;
}

// One run of the rules. It gathers advice and stores none.
struct Detection {
  Result<void> FindMissingRoles() {
    if (sense.maturity == StageMaturity::kNotReached) return {};
    const OrgStage stage = GetStage(project, sense.current_stage).value_or(OrgStage());
    for (const std::string& role_key : RecommendedRoles(stage)) {
      if (IsOneOf(role_key, instantiated)) continue;
      GrowthAdvice advice = RoleAdvice(role_key);
      advice.reason =
          fmt::format("增长信号缺口：当前阶段推荐岗位 {} 未实例化。{}", role_key, sense.reason);
      advice.evidence = json::Encode(sense.evidence);
      TRY(Offer(std::move(advice)));
    }
    return {};
  }

  Result<void> FindOverload() {
    const int64_t backlog = TRY(CountBacklog(project));
    if (backlog <= kBacklogThreshold) return {};
    // When no role can be told, the advice falls to general_executor. If FindMissingRoles has just
    // offered to add the same role, Offer drops this one as a repeat.
    GrowthAdvice advice =
        RoleAdvice(FirstNonEmpty({MostLoadedRole(project, library), kDefaultRole}));
    advice.reason = fmt::format("负载缺口：未完成积压任务 {} 条（阈值 {}），{} {}。", backlog,
                                kBacklogThreshold, Remedy(advice), advice.role_key);
    // The value is CountBacklog's, so it may count auto-ops tasks and differ from what
    // CollectMetrics gives for the same metric.
    const model::EvidenceItem load{.metric = Metric::kQueueLength,
                                   .value = static_cast<double>(backlog),
                                   .threshold = kBacklogThreshold,
                                   .hit = true,
                                   .available = true};
    advice.evidence = json::Encode(std::vector{load});
    return Offer(std::move(advice));
  }

  // The advice names no target: accepting it leads to whichever stage is next by then.
  Result<void> FindRipeStage() {
    const auto next = NextStage(sense.current_stage);
    if (sense.maturity != StageMaturity::kReached || !next) return {};
    // The stage is loaded for its name alone, so a failed load only makes the title show the
    // stage's id.
    const OrgStage stage = GetStage(project, *next).value_or(OrgStage());
    GrowthAdvice advice = NewAdvice(project, AdviceType::kStageUpgrade);
    advice.title = "建议升级阶段：" + FirstNonEmpty({stage.name, *next});
    advice.reason =
        "阶段升级缺口：当前阶段成熟度已达成（reached），建议进入下一阶段。" + sense.reason;
    advice.evidence = json::Encode(sense.evidence);
    return Offer(std::move(advice));
  }

  static std::string Remedy(const GrowthAdvice& advice) {
    return advice.type == AdviceType::kScaleOut ? "建议扩容岗位" : "建议新增岗位";
  }

  // To add the role or, when the project has it, to add another instance.
  GrowthAdvice RoleAdvice(const std::string& role_key) const {
    const bool exists = IsOneOf(role_key, instantiated);
    // A role that the library does not know still gets advice, with its key for a name.
    const agent::RoleTemplate role = library.Find(role_key).value_or(agent::RoleTemplate());
    GrowthAdvice advice = NewAdvice(project, exists ? AdviceType::kScaleOut : AdviceType::kRoleAdd);
    if (exists) advice.priority = model::AdvicePriority::kOptional;
    advice.role_key = role_key;
    advice.role_name = FirstNonEmpty({role.role_name, role_key});
    advice.title = Remedy(advice) + "：" + advice.role_name;
    advice.responsibility = role.responsibility_boundary;
    advice.skills_draft = json::Encode(role.skills);
    advice.est_monthly_cost = advice.est_total_cost_change = kRoleMonthlyCost;
    return advice;
  }

  Result<void> Offer(GrowthAdvice advice) {
    const bool repeated = std::ranges::any_of(found, [&](const GrowthAdvice& earlier) {
      return earlier.type == advice.type && earlier.role_key == advice.role_key;
    });
    // The earlier finds are not stored yet, so they are compared in memory first; a repeat then
    // needs no query.
    if (repeated || TRY(AdviceInCooldown(project, advice.type, advice.role_key))) return {};
    found.push_back(std::move(advice));
    return {};
  }

  const Project& project;
  const agent::RoleLibrary& library;
  const SenseResult& sense;
  // Taken once, before the rules run. A role that a rule offers to add does not count as present
  // for the later ones.
  const Names instantiated;
  AdviceList found;
};

}  // namespace

Result<AdviceList> DetectGaps(const Project& project, const agent::RoleLibrary& library,
                              const SenseResult& sense, uint64_t source_round) {
  Names instantiated = TRY(InstantiatedRoleKeys(project));
  Detection detection{project, library, sense, std::move(instantiated)};
  TRY(detection.FindMissingRoles());
  TRY(detection.FindOverload());
  TRY(detection.FindRipeStage());
  for (GrowthAdvice& advice : detection.found) {
    advice.advice_id = crypto::ShortId(kAdviceIDPrefix);
    advice.source_round = source_round;
    TRY(project.db.Create(project.ctx, advice), "create growth_advice");
  }
  // A member is not moved implicitly on return, so the move is spelled out to avoid copying the
  // list.
  return std::move(detection.found);
}

}  // namespace loom::corvane::evo
