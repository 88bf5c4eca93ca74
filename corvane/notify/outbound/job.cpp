#include "corvane/notify/outbound/job.h"

#include "base/core/text.h"

namespace loom::corvane::notify {

std::string ClassifyPriority(std::string_view title) {
  if (ContainsAny(title, {"终止", "预算耗尽", "循环异常退出", "熔断", "合规"})) return "urgent";
  if (ContainsAny(title, {"人工处理", "升级", "审批", "预算"})) return "important";
  return "normal";
}

std::string ClassifyType(std::string_view title) {
  if (title.contains("预算")) return "budget_alert";
  if (ContainsAny(title, {"人工处理", "审批", "升级", "合规"})) return "approval_required";
  return "system";
}

std::string ClassifySeverity(std::string_view title) {
  if (ContainsAny(title, {"终止", "预算", "异常退出", "合规"})) return "error";
  if (ContainsAny(title, {"人工处理", "审批", "升级", "free"})) return "warn";
  return "info";
}

}  // namespace loom::corvane::notify
