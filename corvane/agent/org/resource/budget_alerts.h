#pragma once

#include <cstdint>
#include <string_view>

#include "corvane/agent/org/resource/resource_governor.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::agent {

// What halts a project's own work while its budget is spent; auto-ops implements it.
class BudgetBrake {
 public:
  virtual ~BudgetBrake() = default;

  virtual Result<void> PauseForBudgetMeltdown(const Context& ctx, std::string_view project_id,
                                              std::string_view reason) = 0;
  virtual Result<void> ResumeForBudgetTopUp(const Context& ctx, std::string_view project_id) = 0;
};

// The consequences of a budget's changes of state: the project is paused or resumed, and its people
// are told. Failures are logged.
class BudgetAlerts {
 public:
  // Becomes the governor's meltdown, recover and approval hook, so it must outlive all checks.
  BudgetAlerts(ResourceGovernor& governor, notify::NotificationSender& notifier);
  BudgetAlerts(const BudgetAlerts&) = delete;
  BudgetAlerts& operator=(const BudgetAlerts&) = delete;

  // During start-up: auto-ops is built on the agents, and so after their governor.
  void SetBrake(BudgetBrake& brake) { brake_ = &brake; }

 private:
  void OnMeltdown(const Context& ctx, uint64_t project_id, std::string_view reason) const;
  void OnRecover(const Context& ctx, uint64_t project_id, std::string_view reason) const;
  void OnApproval(const Context& ctx, uint64_t project_id, std::string_view reason) const;

  notify::NotificationSender& notifier_;
  BudgetBrake* brake_ = nullptr;
};

}  // namespace loom::corvane::agent
