#pragma once

#include <string>

#include "base/db/database.h"
#include "corvane/llm/gateway.h"
#include "corvane/model/strategy.h"

namespace loom::corvane::strategy {

// The JSON of four fixed phases, whose milestones are plain texts.
std::string GenerateInitialRoadmap();

// Gives a stored plan its phases and milestones. Thread-safe.
class RoadmapBuilder {
 public:
  RoadmapBuilder(db::Database db, llm::Gateway& llm) : db_(std::move(db)), llm_(llm) {}

  // The JSON of the model's phases, whose milestones are also stored as rows of the plan. Without a
  // usable answer it is the initial roadmap, and nothing is stored.
  std::string GenerateRoadmap(const Context& ctx, const model::StrategyPlan& plan) const;

 private:
  const db::Database db_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::strategy
