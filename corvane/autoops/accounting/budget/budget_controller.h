#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/task/keyed_mutex.h"
#include "corvane/autoops/accounting/billing.h"
#include "corvane/autoops/accounting/budget/budget_book.h"
#include "corvane/autoops/accounting/budget/budget_notice.h"
#include "corvane/autoops/accounting/budget/hourly_pacer.h"
#include "corvane/llm/router.h"
#include "corvane/model/budget_state.h"
#include "corvane/notify/notification_sender.h"
#include "corvane/safety/runtime_resetter.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::autoops {

enum class BudgetAction { kContinue, kWarn, kPause, kStop };

struct BudgetDecision {
  BudgetAction action = BudgetAction::kContinue;
  std::string reason;  // Empty for kContinue.
};

struct BudgetGate {
  bool ai_exceeded = false;
  bool total_exceeded = false;
};

// The money gate of a project's loop. A project has an AI budget, spent by its token bills, and a
// total budget, spent by its ledger's expenses; a budget of 0 is no limit. Thread-safe: the
// operations on one project take turns.
class BudgetController : public safety::RuntimeResetter {
 public:
  BudgetController(db::Database db, const Clock& clock, const Billing& billing,
                   notify::NotificationSender& notifier, ws::Hub& hub, llm::Router& router);

  // Whether the next round may run. A warning and a meltdown are each announced once. A failure
  // means that no reason to hold the round is known: log it and go on.
  Result<BudgetDecision> PreRoundCheck(const Context& ctx, std::string_view project_id);

  // Refreshes and saves the state, creating it on first use. So do the next two.
  Result<model::BudgetState> LoadState(const Context& ctx, std::string_view project_id);
  // The copy's meltdown flags follow the fresh figures, whatever is stored.
  Result<model::BudgetState> LoadStateRealtime(const Context& ctx, std::string_view project_id);
  Result<BudgetGate> GateStatus(const Context& ctx, std::string_view project_id);

  // Clears those flags whose cause is known to have gone.
  Result<void> RecoverAfterTopUp(const Context& ctx, std::string_view project_id);
  // Clears every flag but `terminated`.
  Result<void> ResetRuntimeAfterRollback(const Context& ctx, std::string_view project_id) override;

  // Why the project is to end: its goal is reached or it was terminated. Nothing while it goes on.
  Result<std::optional<std::string>> CheckTermination(const Context& ctx,
                                                      std::string_view project_id);
  // Makes every later PreRoundCheck answer kStop, and writes a closing report. The termination
  // stands even when the report fails.
  Result<void> TerminateProject(const Context& ctx, std::string_view project_id,
                                std::string_view reason, std::string_view operator_name);

 private:
  Result<Standing> LoadInTurn(const Context& ctx, std::string_view project_id);
  void MeltDown(const Context& ctx, model::BudgetState& state, bool model::BudgetState::* flag,
                BudgetEvent event);
  Result<BudgetDecision> CrossWarnLine(const Context& ctx, model::BudgetState& state);
  bool EnterDegradeMode(const Context& ctx, std::string_view project_id);
  Result<void> MarkTerminated(const Context& ctx, std::string_view project_id);
  Result<bool> GoalAchieved(const Context& ctx, std::string_view project_id);

  const db::Database db_;
  const Clock& clock_;
  notify::NotificationSender& notifier_;
  ws::Hub& hub_;
  llm::Router& router_;
  BudgetBook book_;
  HourlyPacer empty_goal_warnings_;
  KeyedMutex projects_;
};

}  // namespace loom::corvane::autoops
