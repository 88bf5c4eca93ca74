/*
 * Decides whether an instant falls in peak hours and prices token counts in yuan, with cache
 * creation counted as input.
 */
#include "corvane/autoops/accounting/tariff.h"

#include <limits>

namespace loom::corvane::autoops {

bool IsPeakHourBJ(Time instant) {
  constexpr int kSunday = 0;
  constexpr int kSaturday = 6;
  const int weekday = instant.Weekday(Zone::China());
  if (weekday == kSunday || weekday == kSaturday) return false;
  const int hour = instant.Civil(Zone::China()).hour;
  // Each window leaves out its end hour: 11:59 is peak, 12:00 is not.
  return (hour >= 9 && hour < 12) || (hour >= 14 && hour < 18);
}

int64_t InputTokensOf(const TokenCounts& tokens) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(tokens.input, tokens.cache_creation, &sum)) return sum;
  // A sum overflows only when both counts share a sign, so the sign of one tells which limit to
  // return.
  return tokens.input < 0 ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
}

double CostOf(const TokenCounts& tokens, const UnitPrice& price) {
  const auto millions = [](int64_t count) { return static_cast<double>(count) / 1'000'000; };
  return millions(InputTokensOf(tokens)) * price.input + millions(tokens.output) * price.output +
         millions(tokens.cache_read) * price.cache_read;
}

}  // namespace loom::corvane::autoops
