#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/model/token_billing_record.h"

namespace loom::corvane::autoops {

// Begins the log reference of a row whose token counts were estimated rather than measured.
inline constexpr std::string_view kEstimatedLogRefPrefix = "est:";

inline bool IsEstimated(const model::TokenBillingRecord& row) {
  return row.log_ref.starts_with(kEstimatedLogRefPrefix);
}

// "<kind>:<round>", or "<kind>:0:<task>" when only the task is known.
std::string RoundScopedRef(std::string_view kind, uint64_t round_id, std::string_view task_id);

// Of a round whose usage was estimated. It names the session log where there is one.
std::string EstimatedRoundRef(uint64_t round_id, std::string_view log_path,
                              std::string_view task_id);

}  // namespace loom::corvane::autoops
