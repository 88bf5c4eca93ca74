#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/core/time.h"
#include "corvane/ledger/cockpit/metrics.h"

namespace loom::corvane::ledger {

struct AlertRuleResult {
  bool triggered = false;
  std::string metric;
  std::string severity;  // A model::AlertSeverity.
  std::string message;
  std::string detail;  // JSON text.
};
JSON_FIELDS(AlertRuleResult, triggered, metric, severity, message, detail);

// The rules that fire, in their fixed order. `history` runs from oldest to newest.
std::vector<AlertRuleResult> EvaluateAllAlertRules(const CockpitMetrics& current,
                                                   std::span<const CockpitMetrics> history,
                                                   Time now);

}  // namespace loom::corvane::ledger
