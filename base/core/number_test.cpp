#include "base/core/number.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace loom {
namespace {

TEST(WithThousands, PutsACommaBeforeEachThreeDigitsFromTheRight) {
  for (const auto& [value, text] : std::vector<std::pair<uint64_t, std::string>>{
           {0, "0"},
           {999, "999"},
           {1000, "1,000"},
           {3000, "3,000"},
           {123456, "123,456"},
           {1234567, "1,234,567"},
           {18446744073709551615u, "18,446,744,073,709,551,615"}}) {
    EXPECT_EQ(WithThousands(value), text);
  }
}

// Halves go away from zero in both; they differ only where the binary value of a written half lies
// a hair below it, which RoundTo sees and RoundAsWritten does not.
TEST(RoundTo, RoundsTheScaledValueAndRoundAsWrittenTheWrittenNumber) {
  const struct {
    double value;
    int decimals;
    double scaled;
    double written;
  } cases[] = {
      {0.125, 2, 0.13, 0.13},          {-0.125, 2, -0.13, -0.13},
      {0.00225, 4, 0.0023, 0.0023},    {0.00015, 4, 0.0001, 0.0002},
      {-0.00015, 4, -0.0001, -0.0002}, {1.005, 2, 1, 1.01},
      {0.145, 2, 0.14, 0.15},          {1.00005, 4, 1.0001, 1.0001},
      {2.675, 2, 2.68, 2.68},          {0.00224999, 4, 0.0022, 0.0022},
      {123456.5, 0, 123457, 123457},   {1e-9, 4, 0, 0},
      {1e20, 2, 1e20, 1e20},           {2.5e-5, 5, 0.00003, 0.00003},
      {12.3, 4, 12.3, 12.3},           {0, 4, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTo(c.value, c.decimals), c.scaled) << c.value << " to " << c.decimals;
    EXPECT_EQ(RoundAsWritten(c.value, c.decimals), c.written) << c.value << " to " << c.decimals;
  }
  // Too large to shift: there is nothing to round.
  for (const double huge : {1e308, -1.5e305}) EXPECT_EQ(RoundAsWritten(huge, 4), huge) << huge;
}

}  // namespace
}  // namespace loom
