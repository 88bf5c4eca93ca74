#pragma once

namespace loom::corvane::agent {

// The kinds of queued task. A model answers all but a build, which goes to the coding agent, as
// does any kind not listed here.
struct TaskType {
  static constexpr auto kBuild = "build";
  static constexpr auto kResearch = "research";
  static constexpr auto kMarket = "market";
  static constexpr auto kFinance = "finance";
  static constexpr auto kReview = "review";
};

}  // namespace loom::corvane::agent
