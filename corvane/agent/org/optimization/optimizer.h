#pragma once

#include <atomic>
#include <span>
#include <string_view>

#include "base/db/database.h"
#include "corvane/agent/events/event_broadcaster.h"
#include "corvane/agent/org/optimization/optimization_engine.h"
#include "corvane/agent/org/optimization/reports.h"
#include "corvane/agent/org/optimization/settings_store.h"
#include "corvane/agent/org/optimization/stats_collector.h"

namespace loom::corvane::agent {

inline constexpr Sentinel kErrOptimizationBusy{"another optimization is already running"};

// Carries out an optimisation, from the statistics through the model call to the announced report.
// It runs one at a time, and refuses others with kErrOptimizationBusy. Thread-safe.
class Optimizer {
 public:
  Optimizer(const db::Database& db, OptimizationEngine engine, EventBroadcaster events,
            const OptimizationSettingsStore& settings, const config::RowRoom& rows)
      : db_(db),
        engine_(engine),
        events_(events),
        settings_(settings),
        collector_(db),
        reports_(db, events, rows) {}

  bool IsOptimizing() const { return optimizing_; }

  // Looks at one agent or skill.
  Result<model::OptimizationReport> RunRegular(const Context& ctx,
                                               const OptimizationTarget& target);
  // Looks at all agents that ran lately. `trigger` is an OptimizationTrigger.
  Result<model::OptimizationReport> RunDeep(const Context& ctx, std::string_view trigger);

 private:
  Result<RegularOptimizeInput> RegularInput(const Context& ctx, const OptimizationTarget& target,
                                            StatsWindow window) const;
  Result<DeepOptimizeInput> DeepInput(const Context& ctx,
                                      const model::DeepOptimizationConfig& config) const;
  // Stores the report and the statistics behind it, and tells the dashboards.
  Result<void> Publish(const Context& ctx, model::OptimizationReport& report, bool auto_apply,
                       std::span<const model::AgentRunStats> statistics) const;

  const db::Database db_;
  const OptimizationEngine engine_;
  const EventBroadcaster events_;
  const OptimizationSettingsStore& settings_;
  const StatsCollector collector_;
  const OptimizationReports reports_;
  std::atomic<bool> optimizing_ = false;
};

}  // namespace loom::corvane::agent
