/*
 * Brings intent weights to a common scale and condenses key results into one percentage, as pure
 * functions of their arguments.
 */
#include "corvane/autoops/accounting/objectives/okr.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/core/number.h"

namespace loom::corvane::autoops {
namespace {

constexpr int kWeightDecimals = 4;
constexpr double kNoWeight = 1e-9;
constexpr double kSumTolerance = 0.001;

double Sum(const IntentWeights& weights) {
  return weights.quality + weights.cost + weights.risk + weights.speed;
}

double Achievement(const KeyResult& result) {
  // Overshooting is capped, so that one result cannot make up for another.
  if (result.target > 0) return std::min(result.current / result.target, 1.0);
  return result.current >= 1 ? 1 : 0;
}

}  // namespace

IntentWeights NormalizeWeights(IntentWeights weights) {
  // Cost stands first, so it takes the remainder when several weights tie for the largest.
  const std::array each{&weights.cost, &weights.quality, &weights.risk, &weights.speed};
  for (double* weight : each) *weight = std::max(*weight, 0.0);
  const double sum = Sum(weights);
  // Also keeps the division below from dividing by zero.
  if (sum < kNoWeight) return kEqualWeights;
  if (std::abs(sum - 1) < kSumTolerance) return weights;

  for (double* weight : each) *weight = RoundTo(*weight / sum, kWeightDecimals);
  // Weights 1, 1, 1, 0 round to 0.3333 each, which sum to 0.9999; the missing 0.0001 makes the
  // first of them 0.3334.
  const double remainder = RoundTo(1 - Sum(weights), kWeightDecimals);
  double& largest = *std::ranges::max(each, {}, [](const double* weight) { return *weight; });
  largest = RoundTo(largest + remainder, kWeightDecimals);
  return weights;
}

double CalculateOkrProgress(std::span<const KeyResult> results) {
  if (results.empty()) return 0;
  double weights = 0;
  double achieved = 0;
  for (const KeyResult& result : results) {
    // Every weight is thus positive, and so is the divisor below.
    const double weight = result.weight > 0 ? result.weight : 1;
    weights += weight;
    achieved += Achievement(result) * weight;
  }
  return std::round(achieved / weights * 10'000) / 100;
}

}  // namespace loom::corvane::autoops
