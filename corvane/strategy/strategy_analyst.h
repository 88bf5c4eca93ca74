#pragma once

#include "corvane/llm/gateway.h"
#include "corvane/model/strategy.h"
#include "corvane/strategy/reports.h"

namespace loom::corvane::strategy {

// Turns a free description of a project into a plan. An answer that is no JSON is kept as text and
// is never a failure. Thread-safe.
class StrategyAnalyst {
 public:
  explicit StrategyAnalyst(llm::Gateway& llm) : llm_(llm) {}

  // Analyses the market and the SWOT at the same time, then condenses both into a vision. The plan
  // is not stored, and has the initial roadmap.
  Result<model::StrategyPlan> FullAnalysis(const Context& ctx, std::string_view project_id,
                                           std::string_view project_info) const;

 private:
  Result<MarketAnalysis> AnalyzeMarket(const Context& ctx, std::string_view project_info) const;
  Result<SWOTReport> BuildSWOT(const Context& ctx, std::string_view project_info) const;
  Result<StrategyResult> GenerateStrategy(const Context& ctx, const model::StrategyPlan& analysed,
                                          std::string_view project_info) const;

  llm::Gateway& llm_;
};

}  // namespace loom::corvane::strategy
