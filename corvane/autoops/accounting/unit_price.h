#pragma once

#include "base/json/json.h"

namespace loom::corvane::autoops {

// In yuan per million tokens.
struct UnitPrice {
  double input = 0;
  double output = 0;
  double cache_read = 0;
};
JSON_FIELDS(UnitPrice, input, output, cache_read);

}  // namespace loom::corvane::autoops
