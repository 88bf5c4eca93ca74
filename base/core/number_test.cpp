#include "base/core/number.h"

#include <gtest/gtest.h>

namespace loom {
namespace {

// Ties are those of the number as written, whatever its binary value lies next to.
TEST(RoundTo, RoundsTheWrittenHalvesAwayFromZero) {
  const struct {
    double value;
    int decimals;
    double rounded;
  } cases[] = {
      {0.00225, 4, 0.0023}, {0.00015, 4, 0.0002},    {-0.00015, 4, -0.0002}, {1.00005, 4, 1.0001},
      {2.675, 2, 2.68},     {0.00224999, 4, 0.0022}, {123456.5, 0, 123457},  {1e-9, 4, 0},
      {1e20, 2, 1e20},      {2.5e-5, 5, 0.00003},    {12.3, 4, 12.3},        {0, 4, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTo(c.value, c.decimals), c.rounded) << c.value << " to " << c.decimals;
  }
}

}  // namespace
}  // namespace loom
