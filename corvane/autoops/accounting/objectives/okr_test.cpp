/*
 * Pins the arithmetic of weights and progress with small cases that can be checked by hand.
 */
#include "corvane/autoops/accounting/objectives/okr.h"

#include "testing/basics/assertions.h"

namespace loom::corvane::autoops {
namespace {

TEST(OkrTest, NormalizesWeights) {
  // The second case sums to 1.0005, which is within the tolerance, so it comes back unscaled.
  const std::pair<IntentWeights, IntentWeights> cases[] = {
      {{1, 1, 1, 0}, {0.3334, 0.3333, 0.3333, 0}},
      {{0.2, 0.3, 0.1, 0.4005}, {0.2, 0.3, 0.1, 0.4005}},
      {{-1, 2, 0, 0}, {0, 1, 0, 0}},
      {{-1, 0, 0, 0}, kEqualWeights},
  };
  for (const auto& [given, wanted] : cases) EXPECT_EQ(Json(NormalizeWeights(given)), Json(wanted));
}

TEST(OkrTest, WeighsProgressAndCapsEachResult) {
  using Results = std::vector<KeyResult>;
  EXPECT_EQ(CalculateOkrProgress({}), 0);
  // Half of a result of weight 2 and all of one of weight 1: (1 + 1) / 3.
  EXPECT_EQ(
      CalculateOkrProgress(Results{{.target = 10, .current = 5, .weight = 2}, {.current = 1}}),
      66.67);
  // 20 of 10 counts as 1, and 0.5 without a target as 0.
  EXPECT_EQ(CalculateOkrProgress(Results{{.target = 10, .current = 20}, {.current = 0.5}}), 50);
}

}  // namespace
}  // namespace loom::corvane::autoops
