#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "corvane/ledger/cockpit/alert_rules.h"
#include "corvane/model/cockpit.h"

namespace loom::corvane::ledger {

// A project's present figures and the alerts that they raise. A figure that cannot be read is
// logged and counts as 0. Thread-safe.
class CockpitService {
 public:
  explicit CockpitService(db::Database db) : db_(std::move(db)) {}

  // The figures are all-time; `period` is only repeated.
  AggregatedMetrics Overview(const Context& ctx, const std::string& project_id,
                             std::string_view period) const;
  // Runs the rules and stores what they raise. Gives every result, stored anew or not.
  Result<std::vector<AlertRuleResult>> Evaluate(const Context& ctx,
                                                const std::string& project_id) const;

  // Skips a result while an alert of its metric and severity from the last 24 hours is active.
  Result<void> CreateAlerts(const Context& ctx, const std::string& project_id,
                            std::span<const AlertRuleResult> results) const;
  // The newest hundred. An alert may carry long texts, so a list reads the rows one at a time.
  db::Query<model::CockpitAlert> ListActiveAlerts(const Context& ctx,
                                                  std::string_view project_id) const;
  // An id that is not the project's changes nothing and is no error.
  Result<void> ResolveAlert(const Context& ctx, std::string_view project_id,
                            uint64_t alert_id) const;

 private:
  db::Query<model::CockpitAlert> ActiveAlerts(const Context& ctx,
                                              std::string_view project_id) const;

  const db::Database db_;
};

}  // namespace loom::corvane::ledger
