/*
 * Holds the fixed catalogue of features and answers questions about a feature by its key.
 * FeatureMeta does the lookup, and the two yes-or-no functions build on it. The data is constant,
 * so calls need no order or lock, and the returned pointers and spans stay valid as long as the
 * program runs.
 */
#include "corvane/model/base_feature.h"

#include <algorithm>

namespace loom::corvane::model {
namespace {

constexpr std::string_view kBasic = "基础";
constexpr std::string_view kAdvanced = "高级";

// Initializers must follow the order in which BaseFeature declares its members, and a member left
// out takes its default there. Only kTrustModel and kResourceGovernor set mandatory here, and no
// entry sets default_on. Keys must differ, since a lookup stops at the first match.
constexpr BaseFeature kFeatures[] = {
    {.key = FeatureKey::kDeploy,
     .name = "自动构建部署",
     .category = kBasic,
     .description = "代码提交后自动构建、测试、部署到目标环境"},
    {.key = FeatureKey::kNotification,
     .name = "通知中心",
     .category = kBasic,
     .description = "通过飞书/钉钉推送任务进度、审批请求、预算告警等消息"},
    {.key = FeatureKey::kBackup,
     .name = "自动备份",
     .category = kBasic,
     .description = "定时备份项目数据（数据库、知识库、配置），支持恢复"},
    {.key = FeatureKey::kReport,
     .name = "自动报告",
     .category = kBasic,
     .description = "自动生成项目周报/月报，包含进度、消耗、里程碑等"},
    {.key = FeatureKey::kMarketing,
     .name = "营销自动化",
     .category = kAdvanced,
     .description = "AI 自动生成营销内容、发布社媒文案、发送推广邮件"},
    {.key = FeatureKey::kStrategy,
     .name = "战略规划",
     .category = kAdvanced,
     .description = "AI 深度分析市场/竞品/内部数据，自动生成和更新战略计划"},
    {.key = FeatureKey::kTrustModel,
     .name = "渐进式信任",
     .category = kAdvanced,
     .mandatory = true,
     .description = "Agent 执行高风险操作前需累积信任积分，低信任时强制人工审核"},
    {.key = FeatureKey::kArbitrator,
     .name = "冲突仲裁",
     .category = kAdvanced,
     .description = "多个 Agent 产生冲突时，由仲裁 Agent 分析并给出最终决策"},
    {.key = FeatureKey::kResourceGovernor,
     .name = "资源治理",
     .category = kAdvanced,
     .mandatory = true,
     .description = "监控项目资源使用，预测消耗趋势，在高消耗时自动限流或告警"},
    {.key = FeatureKey::kMarketingEngine,
     .name = "营销自动化引擎",
     .category = kAdvanced,
     .description = "AI 自动创建营销活动、生成营销文案、搜索潜在客户、发送营销邮件"},
    {.key = FeatureKey::kSocialMedia,
     .name = "社交媒体管理",
     .category = kAdvanced,
     .description = "通过 Twitter/LinkedIn 连接器发布内容，分析社媒互动数据和热门话题"},
    {.key = FeatureKey::kAutoReport,
     .name = "智能报告",
     .category = kBasic,
     .description = "自动生成项目日报/周报/月报，通过飞书/邮件等渠道推送"},
    {.key = FeatureKey::kProjectTemplate,
     .name = "项目模板",
     .category = kBasic,
     .description = "使用预设模板快速创建项目，包含Agent配置、流程定义和预算初始化"},
};

}  // namespace

std::span<const BaseFeature> BaseFeatures() { return kFeatures; }

const BaseFeature* FeatureMeta(std::string_view key) {
  const auto* found = std::ranges::find(kFeatures, key, &BaseFeature::key);
  // A miss gives the end pointer, which must not be dereferenced, so callers get null instead and
  // have to check for it.
  return found == std::end(kFeatures) ? nullptr : found;
}

bool IsMandatoryFeature(std::string_view key) {
  const BaseFeature* feature = FeatureMeta(key);
  // The null test must come first: it makes an unknown key count as not mandatory instead of
  // reading through null.
  return feature != nullptr && feature->mandatory;
}

// False can mean an unknown key as well as a feature that starts switched off; a caller that must
// tell them apart needs FeatureMeta.
bool DefaultFeatureEnabled(std::string_view key) {
  const BaseFeature* feature = FeatureMeta(key);
  return feature != nullptr && feature->default_on;
}

}  // namespace loom::corvane::model
