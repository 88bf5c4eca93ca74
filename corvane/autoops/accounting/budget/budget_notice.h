#pragma once

#include "corvane/model/budget_state.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::autoops {

enum class BudgetEvent { kAiWarning, kDegradeEntered, kAiExceeded, kTotalUnknown, kTotalExceeded };

// Tells the project's people. A failure is only logged.
void NotifyBudget(const Context& ctx, notify::NotificationSender& notifier,
                  const model::BudgetState& state, BudgetEvent event);

}  // namespace loom::corvane::autoops
