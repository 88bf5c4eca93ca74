#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/task/task_group.h"
#include "corvane/model/ledger.h"

namespace loom::corvane::ledger {

// Either may be left empty. Their failures are logged.
struct BudgetHooks {
  using Hook =
      std::function<Result<void>(const Context&, uint64_t project_id, std::string_view message)>;

  Hook project_paused;  // At every check that finds the budget exhausted.
  Hook notify_channel;  // For every new alert.
};

// Raises and keeps the budget alerts. An open alert silences warnings of any level for six hours,
// but never an exhausted budget. Thread-safe; checks run one at a time.
class BudgetWatch {
 public:
  BudgetWatch(db::Database db, BudgetHooks hooks) : db_(std::move(db)), hooks_(std::move(hooks)) {}

  // Has the project checked in the background.
  void DispatchBudgetCheck(uint64_t project_id);
  void CheckBudgetAlerts(const Context& ctx, uint64_t project_id);
  // Gives the dispatched checks a moment to finish: nothing would repeat them.
  void Stop();

  // The newest fifty.
  Result<std::vector<model::BudgetAlert>> ListAlerts(const Context& ctx, uint64_t project_id) const;
  // An id that is not the project's changes nothing and is no error.
  Result<void> ResolveAlert(const Context& ctx, uint64_t project_id, uint64_t alert_id) const;

 private:
  db::Query<model::BudgetAlert> AlertsOf(const Context& ctx, uint64_t project_id) const;
  bool HasRecentAlert(const Context& ctx, uint64_t project_id) const;
  void Notify(const Context& ctx, const model::BudgetAlert& alert);
  Result<void> MarkNotified(const Context& ctx, uint64_t alert_id);
  void RetryAlertStatusFixups(const Context& ctx);

  const db::Database db_;
  const BudgetHooks hooks_;
  std::mutex alert_mutex_;           // Held for a whole check.
  std::set<uint64_t> alert_fixups_;  // Notified alerts whose rows do not say so yet.
  TaskGroup checks_{"budget checks"};
};

}  // namespace loom::corvane::ledger
