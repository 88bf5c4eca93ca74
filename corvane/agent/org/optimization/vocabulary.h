// The words in which optimisations are asked for and reported.
#pragma once

#include <cstdint>
#include <string>

namespace loom::corvane::agent {

struct OptimizationTargetType {
  static constexpr auto kAgent = "agent";
  static constexpr auto kSkill = "skill";
  static constexpr auto kPrompt = "prompt";  // Only of a suggestion.
  static constexpr auto kGlobal = "global";  // Only of a deep report.
};

struct OptimizationTrigger {
  static constexpr auto kAuto = "auto";
  static constexpr auto kManual = "manual";
  static constexpr auto kScheduled = "scheduled";
};

// How far a deep optimisation looks back. Any other text counts as kStandard.
struct OptimizationDepth {
  static constexpr auto kLight = "light";
  static constexpr auto kStandard = "standard";
  static constexpr auto kDeep = "deep";
};

// The agent or skill that a regular optimisation looks at.
struct OptimizationTarget {
  std::string type;
  std::string id;
  std::string name;
  int64_t total_runs = 0;  // Finished, of all time.
  int64_t milestone = 0;   // 0 when a person asked.
};

}  // namespace loom::corvane::agent
