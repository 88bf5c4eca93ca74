#pragma once

#include "base/core/clock.h"
#include "corvane/llm/gateway.h"
#include "corvane/strategy/health_rules.h"
#include "corvane/strategy/plan_book.h"

namespace loom::corvane::strategy {

// Rates a project against its active plan and its milestones. Stores nothing. Thread-safe.
class HealthChecker {
 public:
  HealthChecker(const PlanBook& plans, llm::Gateway& llm, Clock& clock)
      : plans_(plans), llm_(llm), clock_(clock) {}

  // The model's rating, taken unchecked, or that of the rules when none comes within eight seconds.
  // ErrorKind::kNotFound when the project has no active plan.
  Result<HealthReport> CheckHealth(const Context& ctx, std::string_view project_id) const;

 private:
  std::optional<HealthRating> RateByModel(const Context& ctx,
                                          const model::StrategyPlan& plan) const;
  Result<std::string> MilestoneStats(const Context& ctx, std::string_view project_id) const;
  MilestoneProgress CountProgress(const Context& ctx, std::string_view project_id) const;

  const PlanBook plans_;
  llm::Gateway& llm_;
  Clock& clock_;
};

}  // namespace loom::corvane::strategy
