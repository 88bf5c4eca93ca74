/*
 * Holds the built-in capabilities, seeds them into the table and judges whether a stored entry's
 * trigger is met. After seeding, the rows rule: triggers are read from the stored entry and not
 * from the built-in list, so a change to that list does not reach a row that exists already. The
 * trigger functions look only at metrics, so weighing the stage is left to their caller.
 */
#include "corvane/evo/gaps/capability_catalog.h"

#include <array>

#include "base/core/number.h"

namespace loom::corvane::evo {
namespace {

constexpr auto kStartup = model::StageID::kStartup;
constexpr auto kGrowth = model::StageID::kGrowth;
constexpr auto kScale = model::StageID::kScale;

// Those of the first stage are enabled from the start.
struct BuiltIn {
  const char* id;
  const char* name;
  const char* stage;
  const char* description = "";
  // An empty metric means that reaching the stage is enough; at_least then plays no part.
  const char* metric = "";
  double at_least = 0;
};

constexpr auto kDefaultCapabilities = std::to_array<BuiltIn>({
    {"agent_exec", "Agent 执行", kStartup},
    {"ai_chat", "AI 对话", kStartup},
    {"knowledge_base", "知识库", kStartup},
    {"ledger", "账本", kStartup},
    {"auto_build_deploy", "自动构建部署", kStartup},
    {"marketing_automation", "营销自动化", kGrowth, "产品已上线并有营收，建议开启营销自动化",
     Metric::kRevenue, 5000},
    {"email", "邮件", kGrowth, "存在潜在客户邮箱，建议开启邮件能力", Metric::kLeads, 1},
    {"seo", "SEO", kGrowth, "文档 50+，建议开启 SEO 内容优化", Metric::kDocuments, 50},
    {"notification", "通知", kGrowth, "组织分工后需协同通知"},
    {"report", "报告", kGrowth, "定期经营报告"},
    {"backup", "备份", kGrowth, "数据规模增长需定期备份"},
    {"compliance_review", "合规审查", kGrowth, "进入受监管市场需合规审查"},
    {"ab_testing", "A/B 测试", kScale, "规模化后需 A/B 优化", Metric::kCompletedTasks, 1000},
    {"multilingual", "多语言", kScale, "客户 50+，多市场拓展需多语言", Metric::kLeads, 50},
    {"crm", "CRM", kScale, "客户 50+，需 CRM 管理", Metric::kLeads, 50},
    {"contract_invoice", "合同发票", kScale, "营收规模需合同发票管理", Metric::kRevenue, 50'000},
    {"knowledge_graph", "知识图谱", kScale, "文档 100+，需知识图谱组织", Metric::kDocuments, 100},
    {"competitor_monitor", "竞品监控", kScale, "规模化需竞品监控", Metric::kRevenue, 500'000},
    {"cross_project_migration", "跨项目迁移", kScale, "组织壮大需跨项目能力复用",
     Metric::kActiveAgents, 10},
});

// The entry "seo" becomes a row with the trigger knowledge_doc_count gte 50, not enabled by
// default. One without a metric gets no operator either. Going through string_view makes the stage
// compare by its text and not by its pointer.
Capability RowOf(const BuiltIn& entry) {
  return {.capability_id = entry.id,
          .name = entry.name,
          .stage_tag = entry.stage,
          .default_enabled = std::string_view(entry.stage) == kStartup,
          .trigger_metric = entry.metric,
          .trigger_op = std::string_view(entry.metric).empty() ? "" : "gte",
          .trigger_value = entry.at_least,
          .trigger_rule = "{}",
          .description = entry.description};
}

bool Holds(std::optional<double> value, std::string_view op, double bound) {
  // An unavailable metric meets no bound, not even lt or a bound of 0.
  if (!value) return false;
  if (op == "gt") return *value > bound;
  if (op == "gte") return *value >= bound;
  if (op == "eq") return *value == bound;
  // An operator other than these four never holds.
  return op == "lt" && *value < bound;
}

}  // namespace

Result<void> EnsureCapabilityCatalog(const Context& ctx, const db::Database& db) {
  for (const BuiltIn& entry : kDefaultCapabilities) {
    // Looked up by capability_id alone, so an entry with is_active switched off is found and not
    // inserted again.
    const auto stored = db.From<Capability>(ctx).Where("capability_id = ?", entry.id);
    if (TRY(stored.Exists(), "count capability {}", entry.id)) continue;
    TRY(db.Create(ctx, RowOf(entry)), "seed capability {}", entry.id);
  }
  return {};
}

db::Query<Capability> ActiveCapabilities(const Project& project) {
  return project.db.From<Capability>(project.ctx).Where("is_active").Order("id");
}

bool CapabilityTriggerMet(const Capability& entry, const Metrics& metrics) {
  if (const auto rules = json::DecodeOr<Thresholds>(entry.trigger_rule); !rules.empty()) {
    // Every rule must hold, each as a least value. With {"revenue": 5000, "crm_lead_count": 1}, a
    // revenue of 6000 and no leads, the trigger is not met.
    return std::ranges::all_of(rules, [&](const auto& rule) {
      return Holds(Measured(metrics, rule.first), "gte", rule.second);
    });
  }
  return entry.trigger_metric.empty() ||
         Holds(Measured(metrics, entry.trigger_metric), entry.trigger_op, entry.trigger_value);
}

std::string CapabilityTriggerDesc(const Capability& entry, const Metrics& metrics) {
  if (entry.trigger_metric.empty()) return "无特定数据门槛，随阶段达成即建议。";
  // The current value is rounded for display only: 4999.6 reads as 5000, while
  // CapabilityTriggerMet compares the exact figure.
  const auto value = Measured(metrics, entry.trigger_metric);
  return fmt::format("触发条件 {} {} {}（{}）。", entry.trigger_metric, entry.trigger_op,
                     FormatDecimal(entry.trigger_value),
                     value ? fmt::format("当前值 {:.0f}", *value) : "当前指标不可用");
}

}  // namespace loom::corvane::evo
