// The arithmetic of objectives and key results.
#pragma once

#include <span>
#include <string>

#include "base/json/json.h"

namespace loom::corvane::autoops {

struct KeyResult {
  std::string id;
  std::string title;
  double target = 0;  // Without a positive one, the result is met at a `current` of 1.
  double current = 0;
  std::string unit;
  double weight = 0;  // 0 or less counts as 1.
  std::string status;
};
JSON_FIELDS(KeyResult, id, title, target, current, unit, weight, status);

// How an objective trades its concerns against each other.
struct IntentWeights {
  double cost = 0;
  double quality = 0;
  double risk = 0;
  double speed = 0;
};
JSON_FIELDS(IntentWeights, cost, quality, risk, speed);

inline constexpr IntentWeights kEqualWeights{0.25, 0.25, 0.25, 0.25};

// Scales the weights to a sum of 1 in four decimals, unless they are that near already. A negative
// weight counts as 0, and what rounding leaves over goes to the largest.
IntentWeights NormalizeWeights(IntentWeights weights);

// The weighted achievement in percent, with two decimals; 0 without key results.
double CalculateOkrProgress(std::span<const KeyResult> results);

}  // namespace loom::corvane::autoops
