/*
 * Supplies the roles that exist before anyone edits a template. RoleLibrary copies the categorized
 * list into memory when it is constructed, and SeedRoleTemplates writes the same list to a
 * database whose template table has no rows. The generic pair goes into neither;
 * RoleLibrary::RecommendRoles hands it out when a category has no entry.
 */
#include "corvane/agent/org/roles/built_in_roles.h"

namespace loom::corvane::agent {

// Builds a new list on each call, so callers own what they get. A change here reaches a new
// RoleLibrary but not a table that already has rows, because seeding skips that one.
std::vector<CategorizedRole> BuiltInRoles() {
  // The order matters: a lookup by key without a matching category takes the first entry, so
  // "manager" alone gives the software one. The wording matters too, since RoleKeywordTokens cuts
  // descriptions and boundaries into phrases at spaces and punctuation, and skills at underscores.
  // The skill "ci_cd" thus yields "ci" and "cd". Red lines and connectors yield no words. Within a
  // category a key must not be repeated, or lookups would never reach the second entry.
  return {
{ProjectCategory::kSoftware, {.role_key = "manager", .role_name = "项目经理", .role_description = "负责识别任务、组织分配、验收协调；不下场执行具体编码工作", .responsibility_boundary = "仅做任务拆解、分配、进度跟踪与质量验收", .human_red_line = "不得直接修改代码；不得绕过质量验收流程", .skills = {"task_decomposition", "progress_tracking"}}},
{ProjectCategory::kSoftware, {.role_key = "fullstack_dev", .role_name = "全栈开发专家", .role_description = "负责前后端功能开发、数据库设计、API 实现", .responsibility_boundary = "仅实现被分配的子任务；不得擅自变更架构", .human_red_line = "不得直接修改生产数据库结构；不得部署未经审核的变更", .skills = {"coding_frontend", "coding_backend", "db_design"}, .connectors = {"git_repo"}}},
{ProjectCategory::kSoftware, {.role_key = "test_expert", .role_name = "测试专家", .role_description = "负责编写和执行单元/集成/E2E 测试，回归测试", .responsibility_boundary = "仅编写测试代码与报告缺陷；不修改业务代码", .human_red_line = "不得跳过失败测试；不得伪造测试覆盖率", .skills = {"test_unit", "test_integration", "test_e2e"}}},
{ProjectCategory::kSoftware, {.role_key = "devops_expert", .role_name = "运维专家", .role_description = "负责部署、CI/CD、监控、日志、故障排查", .responsibility_boundary = "仅做运维操作；变更前必须经管理者审核", .human_red_line = "不得直接操作生产数据库；不得关闭监控告警", .skills = {"ci_cd", "monitoring", "incident_response"}, .connectors = {"ci_cd_trigger"}}},
{ProjectCategory::kEcommerce, {.role_key = "manager", .role_name = "运营总监", .role_description = "负责整体运营策略、资源调度、KPI 管理", .responsibility_boundary = "仅做策略与分配；不直接执行营销活动", .human_red_line = "不得擅自变更定价；不得承诺超出预算的支出", .skills = {"strategy_planning", "budget_management"}}},
{ProjectCategory::kEcommerce, {.role_key = "marketing_expert", .role_name = "营销获客专家", .role_description = "负责营销活动策划、获客渠道运营、广告投放", .responsibility_boundary = "执行被分配的营销活动；预算超限必须上报", .human_red_line = "不得投放未审核的广告素材；不得超出授权预算", .skills = {"campaign_planning", "ad_targeting", "content_copy"}, .connectors = {"feishu_msg", "email_sender"}}},
{ProjectCategory::kEcommerce, {.role_key = "customer_service", .role_name = "客服专家", .role_description = "负责客户咨询响应、售后问题处理、满意度跟踪", .responsibility_boundary = "按 SOP 处理客户问题；超权限问题升级", .human_red_line = "不得私自退款；不得承诺超出政策的赔偿", .skills = {"customer_communication", "issue_resolution"}, .connectors = {"feishu_msg"}}},
{ProjectCategory::kEcommerce, {.role_key = "data_analyst", .role_name = "数据分析师", .role_description = "负责销售/运营数据分析，提供决策支持报告", .responsibility_boundary = "仅做数据分析与报告；不修改业务数据", .human_red_line = "不得伪造数据；不得泄露客户敏感信息", .skills = {"data_query", "reporting", "data_viz"}}},
{ProjectCategory::kContent, {.role_key = "manager", .role_name = "内容总监", .role_description = "负责内容规划、选题、团队协调、质量把控", .responsibility_boundary = "仅做规划与审核；不直接下场创作", .human_red_line = "不得发布未经审核的内容；不得违反平台合规", .skills = {"content_planning", "editorial_review"}}},
{ProjectCategory::kContent, {.role_key = "copywriter", .role_name = "文案专家", .role_description = "负责文案撰写、脚本创作、品牌故事", .responsibility_boundary = "按选题方向创作；发布前必须经审核", .human_red_line = "不得抄袭；不得发布虚假宣传内容", .skills = {"writing_copy", "storytelling", "brand_voice"}, .connectors = {"email_sender"}}},
{ProjectCategory::kContent, {.role_key = "design_expert", .role_name = "设计专家", .role_description = "负责视觉设计、品牌 VI、海报/封面制作", .responsibility_boundary = "按需求产出设计稿；品牌 VI 变更需审核", .human_red_line = "不得擅自变更品牌标识；不得使用未授权素材", .skills = {"graphic_design", "brand_identity"}}},
{ProjectCategory::kContent, {.role_key = "seo_expert", .role_name = "SEO 专家", .role_description = "负责关键词研究、内容优化、外链建设", .responsibility_boundary = "按 SEO 策略执行；不得使用黑帽手段", .human_red_line = "不得使用关键词堆砌；不得购买垃圾外链", .skills = {"keyword_research", "onpage_seo", "link_building"}}},
{ProjectCategory::kManufacture, {.role_key = "manager", .role_name = "生产总监", .role_description = "负责生产计划、资源调度、质量管控", .responsibility_boundary = "仅做计划与协调；不直接操作生产设备", .human_red_line = "不得绕过安全规程；不得隐瞒质量事故", .skills = {"production_planning", "quality_control"}, .connectors = {"feishu_msg"}}},
{ProjectCategory::kManufacture, {.role_key = "process_engineer", .role_name = "工艺工程师", .role_description = "负责工艺优化、SOP 制定、产能提升", .responsibility_boundary = "工艺变更需测试验证后实施", .human_red_line = "不得擅自修改关键工艺参数", .skills = {"process_optimization", "sop_authoring"}}},
};
}

// These roles cannot be looked up in the library. Find("general_executor") gives nothing, and
// Find("manager", "general") gives the software manager instead of this one. For the executor,
// RoleKeywordTokens therefore has only the key to work with: "general_executor", "general" and
// "executor".
std::vector<RoleTemplate> GenericRoles() {
  return {
{.role_key = "manager", .role_name = "项目经理", .role_description = "负责识别任务、组织分配、验收协调", .responsibility_boundary = "仅做管理与协调", .human_red_line = "不得越权操作", .skills = {"task_decomposition"}},
{.role_key = "general_executor", .role_name = "通用执行者", .role_description = "执行被分配的具体任务", .responsibility_boundary = "按管理者指令执行", .human_red_line = "不得自行接受未授权的任务"},
};
}

}  // namespace loom::corvane::agent
