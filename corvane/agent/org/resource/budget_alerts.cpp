/*
 * Carries out what follows when a project's budget melts down, recovers or enters the approval
 * band. The constructor hooks three methods into the governor, and from then on control arrives
 * through those hooks alone. Meltdown and recovery work the brake first and then send a notice;
 * approval sends a notice and leaves the brake alone. Each failure ends in the log, so the
 * governor learns of none.
 */
#include "corvane/agent/org/resource/budget_alerts.h"

#include <functional>
#include <string>

#include "base/log/log.h"

namespace loom::corvane::agent {

BudgetAlerts::BudgetAlerts(ResourceGovernor& governor, notify::NotificationSender& notifier)
    : notifier_(notifier) {
  // The hooks hold a bare `this`, so the object must stay at its address, which is why it cannot
  // be copied.
  governor.SetMeltdownHook(std::bind_front(&BudgetAlerts::OnMeltdown, this));
  governor.SetRecoverHook(std::bind_front(&BudgetAlerts::OnRecover, this));
  governor.SetApprovalHook(std::bind_front(&BudgetAlerts::OnApproval, this));
}

void BudgetAlerts::OnMeltdown(const Context& ctx, uint64_t project_id,
                              std::string_view reason) const {
  const std::string project = std::to_string(project_id);
  // Null until SetBrake is called; a meltdown before then is still notified.
  if (brake_ != nullptr) {
    // A failed pause is logged and does not keep the notice from going out.
    log::ErrorIfFailed(brake_->PauseForBudgetMeltdown(ctx, project, reason),
                       "resource meltdown: 项目级暂停失败（熔断态已落盘，下一轮仍会被拦）",
                       {{"project_id", project_id}});
  }
  const std::string content =
      fmt::format("项目资源预算已达熔断阈值，项目已暂停，请补充预算后继续：{}", reason);
  log::WarnIfFailed(notifier_.SendNotification(ctx, project, "项目预算熔断", content, {}),
                    "resource meltdown: 通知外发未入队（站内留底不受影响）",
                    {{"project_id", project_id}});
}

void BudgetAlerts::OnRecover(const Context& ctx, uint64_t project_id,
                             std::string_view reason) const {
  const std::string project = std::to_string(project_id);
  if (brake_ != nullptr) {
    log::ErrorIfFailed(brake_->ResumeForBudgetTopUp(ctx, project),
                       "resource topup: 项目恢复失败（熔断态已清，需人工 /resume 兜底）",
                       {{"project_id", project_id}});
  }
  log::WarnIfFailed(notifier_.SendNotification(ctx, project, "项目预算已恢复", reason, {}),
                    "resource topup: 恢复通知外发未入队（站内留底不受影响）",
                    {{"project_id", project_id}});
}

void BudgetAlerts::OnApproval(const Context& ctx, uint64_t project_id,
                              std::string_view reason) const {
  // No brake here, since work may go on in this band.
  log::WarnIfFailed(notifier_.SendNotification(ctx, std::to_string(project_id),
                                               "项目预算已达限速阈值", reason, {}),
                    "resource approval: 通知外发未入队（站内留底不受影响）",
                    {{"project_id", project_id}});
}

}  // namespace loom::corvane::agent
