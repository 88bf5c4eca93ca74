#pragma once

#include <cstdint>

#include "base/core/time.h"
#include "corvane/autoops/accounting/unit_price.h"

namespace loom::corvane::autoops {

inline constexpr UnitPrice kDefaultUnitPrice{.input = 1, .output = 2, .cache_read = 0.02};
inline constexpr UnitPrice kIdlePrice{.input = 1, .output = 4, .cache_read = 0.02};
inline constexpr UnitPrice kPeakPrice{.input = 2, .output = 8, .cache_read = 0.04};

struct TokenCounts {
  int64_t input = 0;  // Not served from the cache.
  int64_t output = 0;
  int64_t cache_read = 0;
  int64_t cache_creation = 0;  // Priced and stored as input.
};

// Monday to Friday, 09:00 to 12:00 and 14:00 to 18:00 in UTC+8. Holidays are not considered.
bool IsPeakHourBJ(Time instant);

// What is priced and stored as input. A damaged session log can give counts whose sum no int64_t
// holds; it then stays at the largest one.
int64_t InputTokensOf(const TokenCounts& tokens);

// In yuan, unrounded.
double CostOf(const TokenCounts& tokens, const UnitPrice& price);

}  // namespace loom::corvane::autoops
