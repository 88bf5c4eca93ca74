/*
 * Builds the settings by which the platform's errors become HTTP replies. Two constant tables
 * supply them: one gives certain error codes a fixed HTTP status, the other gives request fields
 * the Chinese names that users read. PlatformEnvelope joins the tables with the working directory.
 */
#include "platform/handler/envelope.h"

#include "base/os/environment.h"
#include "platform/errors/errors.h"

namespace loom::platform::handler {
namespace {

// Pairs an error code with the status it goes out with: kErrUserExists, for instance, is answered
// with 409.
constexpr http::StatusException kStatusExceptions[] = {
    {kErrUserExists, http::kStatusConflict},
    {kErrTooManyRequests, http::kStatusTooManyRequests},
};

// Keys are the field names as requests spell them. Several keys may share a label, as role and
// role_id do, but a key should stand here once.
constexpr http::FieldLabel kFieldLabels[] = {
    // Accounts and companies.
    {"email", "邮箱"},
    {"phone", "手机号"},
    {"password", "密码"},
    {"old_password", "原密码"},
    {"new_password", "新密码"},
    {"code", "验证码"},
    {"refresh_token", "登录凭证"},
    {"invite_code", "邀请码"},
    {"user_id", "用户"},
    {"role", "角色"},
    {"role_id", "角色"},
    {"company_id", "公司"},
    {"company_name", "公司名称"},
    {"industry", "行业"},
    {"owner_id", "负责人"},
    {"new_owner_id", "新负责人"},
    // Projects and instances.
    {"project_id", "项目"},
    {"project_name", "项目名称"},
    {"goal", "目标"},
    {"mode", "运行模式"},
    {"run_mode", "运行模式"},
    {"autonomy_level", "自主执行级别"},
    {"action", "动作"},
    {"channels", "通知渠道"},
    {"instance_id", "实例"},
    {"provider", "云服务商"},
    {"region", "地域"},
    {"spec", "规格"},
    {"ip", "服务器地址"},
    {"terminated_reason", "终止原因"},
    {"destructive_reason", "确认文案"},
    // Money.
    {"amount", "金额"},
    {"threshold", "阈值"},
    {"credits", "额度"},
    {"budget", "预算"},
    {"total_budget", "预算总额"},
    {"ai_budget", "AI 运行预算"},
    {"report_id", "报告"},
    // Chats.
    {"content", "内容"},
    {"message", "消息内容"},
    {"prompt", "提示词"},
    {"tool_calls", "工具调用结果"},
    // Anywhere.
    {"name", "名称"},
    {"new_name", "新名称"},
    {"title", "标题"},
    {"description", "描述"},
    {"type", "类型"},
    {"status", "状态"},
    {"remark", "备注"},
    {"reason", "原因"},
    {"keyword", "关键词"},
    {"page", "页码"},
    {"per_page", "每页条数"},
};

}  // namespace

http::Envelope PlatformEnvelope() {
  // The tables have static storage, so the envelope may refer to them after this function has
  // returned.
  return {.status_exceptions = kStatusExceptions,
          .field_labels = kFieldLabels,
          .wrapped_errors_keep_code = false,
          .shown_from = {os::WorkingDirectory().value_or("")}};
}

}  // namespace loom::platform::handler
