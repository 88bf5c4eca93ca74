/*
 * Holds the built-in stage definitions and reads stages back from the database. EnsureOrgStages
 * seeds the table, and from then on the stored rows decide: GetStage fetches one, and
 * RecommendedRoles and UpgradeRules decode its JSON columns. Only the succession in NextStage is
 * fixed in code.
 */
#include "corvane/evo/stages.h"

#include <vector>

namespace loom::corvane::evo {
namespace {

using model::OrgStage;
using model::StageID;

// Each stage's upgrade rules are the thresholds for leaving it, not for entering it: startup asks
// for 5000 in revenue and 50 completed tasks before growth. The last stage has an empty object, as
// nothing follows it. Role lists and rules are stored as JSON text, in the form that
// RecommendedRoles and UpgradeRules decode.
std::vector<OrgStage> DefaultOrgStages() {
  return {
      {.stage_id = StageID::kStartup,
       .name = "起步期",
       .order = 1,
       .org_form = "一人全能",
       .est_monthly_cost_low = 10,
       .est_monthly_cost_high = 30,
       .optimize_freq = "按需触发",
       .budget_strategy = "固定预算+硬熔断",
       .recommend_roles = json::Encode(Names{"general_executor"}),
       .upgrade_rules = json::Encode({{Metric::kRevenue, 5000}, {Metric::kCompletedTasks, 50}}),
       .description = "验证想法、跑通最小闭环；1 个全能 Agent（CEO 兼开发兼运营），"
                      "技能 3–5 项，能力仅开启核心必备项。"},
      {.stage_id = StageID::kGrowth,
       .name = "成长期",
       .order = 2,
       .org_form = "小组分工",
       .est_monthly_cost_low = 50,
       .est_monthly_cost_high = 150,
       .optimize_freq = "每周轻度+每月复盘",
       .budget_strategy = "基础预算+弹性",
       .recommend_roles = json::Encode(
           Names{"general_executor", "fullstack_dev", "marketing_expert", "customer_service"}),
       .upgrade_rules = json::Encode({{Metric::kActiveAgents, 4},
                                      {Metric::kDocuments, 50},
                                      {Metric::kRevenue, 50'000},
                                      {Metric::kCompletedTasks, 200}}),
       .description = "验证 PMF、开始获客；CEO + 研发 + 营销 + 客服，技能分研发/营销/客服三线。"},
      {.stage_id = StageID::kScale,
       .name = "规模化期",
       .order = 3,
       .org_form = "部门建制",
       .est_monthly_cost_low = 200,
       .est_monthly_cost_high = 800,
       .optimize_freq = "每日监控+每周优化",
       .budget_strategy = "动态预算+ROI调度",
       .recommend_roles = json::Encode(Names{"fullstack_dev", "test_expert", "devops_expert",
                                             "marketing_expert", "customer_service", "data_analyst",
                                             "seo_expert", "process_engineer"}),
       .upgrade_rules = json::Encode({{Metric::kActiveAgents, 10},
                                      {Metric::kRevenue, 500'000},
                                      {Metric::kCompletedTasks, 1000}}),
       .description = "规模化获客、多市场拓展；研发/营销/销售客服/运营四大部门，"
                      "部门内细分岗位，技能专业化深度增强。"},
      {.stage_id = StageID::kMaturity,
       .name = "成熟期",
       .order = 4,
       .org_form = "事业部自治",
       .est_monthly_cost_low = 500,
       .est_monthly_cost_high = 2000,
       .optimize_freq = "实时自适应",
       .budget_strategy = "多预算池+全局ROI",
       .recommend_roles = json::Encode(
           Names{"manager", "fullstack_dev", "test_expert", "devops_expert", "marketing_expert",
                 "customer_service", "data_analyst", "copywriter", "design_expert", "seo_expert",
                 "process_engineer", "general_executor"}),
       .upgrade_rules = "{}",
       .description = "全球化、多元化；CEO + 多事业部完整团队 + 中台 Agent，技能按需装配。"},
  };
}

}  // namespace

// Can be run again at no harm to stored rows. With startup and growth present, it adds scale and
// maturity. A failure part way keeps the stages already added, and the next run supplies the rest.
Result<void> EnsureOrgStages(const Context& ctx, const db::Database& db) {
  for (OrgStage& stage : DefaultOrgStages()) {
    const auto stored = db.From<OrgStage>(ctx).Where("stage_id = ?", stage.stage_id);
    // Goes by the id alone, so changing a default above has no effect on a database that already
    // holds that stage.
    if (TRY(stored.Exists(), "count stage {}", stage.stage_id)) continue;
    stage.recommended_capabilities = "[]";
    TRY(db.Create(ctx, stage), "seed stage {}", stage.stage_id);
  }
  return {};
}

// Queries the database directly rather than through project.Of, because the definitions do not
// belong to one project.
Result<OrgStage> GetStage(const Project& project, std::string_view stage_id) {
  return project.db.From<OrgStage>(project.ctx).Where("stage_id = ?", stage_id).First();
}

// The chain is written out here and does not follow the stored `order`. Growth gives scale;
// maturity or an id added by hand gives nothing. A new built-in stage has to be linked in here as
// well.
std::optional<std::string> NextStage(std::string_view stage_id) {
  if (stage_id == StageID::kStartup) return StageID::kGrowth;
  if (stage_id == StageID::kGrowth) return StageID::kScale;
  if (stage_id == StageID::kScale) return StageID::kMaturity;
  return std::nullopt;
}

Names RecommendedRoles(const OrgStage& stage) {
  // A damaged list reads as empty, so a transition that relies on it hires nobody but still
  // switches the stage.
  return json::DecodeOr<Names>(stage.recommend_roles);
}

Result<Thresholds> UpgradeRules(const OrgStage& stage) {
  // Empty text means no thresholds, while damaged text is an error. Unlike the role list, it must
  // not be read as empty, which would look like a stage without conditions.
  if (stage.upgrade_rules.empty()) return Thresholds();
  return TRY(json::Decode<Thresholds>(stage.upgrade_rules), "unmarshal upgrade rules");
}

}  // namespace loom::corvane::evo
