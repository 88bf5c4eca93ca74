#pragma once

#include <optional>
#include <string_view>

#include "base/db/database.h"
#include "corvane/autoops/accounting/billing.h"
#include "corvane/autoops/accounting/budget/hourly_pacer.h"
#include "corvane/model/budget_state.h"

namespace loom::corvane::autoops {

// A project's budget state, and which of its figures were just read. The others keep their stored
// values.
struct Standing {
  model::BudgetState state;
  bool ai_used_fresh = false;
  bool total_used_fresh = false;

  bool AiExceeded() const;
  // Fails closed: a total budget whose spend is unknown counts as spent.
  bool TotalExceeded() const;
  bool WarnLineReached() const;
};

// Keeps `budget_states` in step with a project's settings and its real spend. It saves whole rows,
// so calls for one project must not overlap.
class BudgetBook {
 public:
  BudgetBook(db::Database db, const Clock& clock, const Billing& billing)
      : db_(std::move(db)), billing_(billing), unattributable_warnings_(clock) {}

  // Refreshes and saves the state, creating it on first use.
  Result<Standing> Load(const Context& ctx, std::string_view project_id);

  // Refreshes the state and clears the flags whose cause is known to have gone. Returns whether the
  // project is known to be within both budgets and below the warn line; false without a state.
  Result<bool> Recover(const Context& ctx, std::string_view project_id);

  // Clears the warning, the meltdowns and the degrade mode.
  Result<void> ClearFlags(const Context& ctx, std::string_view project_id);

  // Whether a meltdown flag is stored; false when that cannot be told.
  bool KnownMeltdown(const Context& ctx, std::string_view project_id) const;

 private:
  // The two texts are logged when the figure in question cannot be read.
  void RefreshSpend(const Context& ctx, Standing& standing, std::string_view ai_failure,
                    std::string_view total_failure);
  Result<double> TotalUsed(const Context& ctx, std::string_view project_id);
  Result<void> PersistTruth(const Context& ctx, Standing& standing) const;

  const db::Database db_;
  const Billing& billing_;
  HourlyPacer unattributable_warnings_;
};

}  // namespace loom::corvane::autoops
