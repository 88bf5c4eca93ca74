#pragma once

#include "corvane/strategy/plan_book.h"
#include "corvane/strategy/roadmap_builder.h"
#include "corvane/strategy/strategy_analyst.h"

namespace loom::corvane::strategy {

// Makes a project's next plan, from the analyses to the milestones. Thread-safe.
class StrategyPlanner {
 public:
  StrategyPlanner(const db::Database& db, const PlanBook& plans, llm::Gateway& llm)
      : analyst_(llm), plans_(plans), roadmaps_(db, llm) {}

  // After a failure the earlier plan is still the active one.
  Result<model::StrategyPlan> GeneratePlan(const Context& ctx, std::string_view project_id,
                                           std::string_view project_info) const;

 private:
  const StrategyAnalyst analyst_;
  const PlanBook plans_;
  const RoadmapBuilder roadmaps_;
};

}  // namespace loom::corvane::strategy
