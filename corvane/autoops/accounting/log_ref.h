#pragma once

#include <string_view>

#include "corvane/model/token_billing_record.h"

namespace loom::corvane::autoops {

// Begins the log reference of a row whose token counts were estimated rather than measured.
inline constexpr std::string_view kEstimatedLogRefPrefix = "est:";

inline bool IsEstimated(const model::TokenBillingRecord& row) {
  return row.log_ref.starts_with(kEstimatedLogRefPrefix);
}

}  // namespace loom::corvane::autoops
