#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/json.h"
#include "corvane/model/token_billing_record.h"

namespace loom::corvane::autoops {

// What billing rows cost, in yuan, and how much of that was not measured.
struct Spend {
  double token_cost = 0;
  double estimated_cost = 0;
  int64_t estimated_count = 0;
  int64_t unmetered_count = 0;
};
JSON_FIELDS(Spend, token_cost, estimated_cost, estimated_count, unmetered_count);

// Selects a Spend from `token_billing_records`.
inline constexpr std::string_view kSpendColumns =
    "COALESCE(SUM(cost), 0) AS token_cost, "
    "COALESCE(SUM(cost) FILTER (WHERE log_ref LIKE 'est:%'), 0) AS estimated_cost, "
    "COUNT(*) FILTER (WHERE log_ref LIKE 'est:%') AS estimated_count, "
    "COUNT(*) FILTER (WHERE log_ref LIKE 'unmetered:%') AS unmetered_count";

// 0 where there is nothing to divide by.
template <typename Number, typename Divisor>
double Ratio(Number part, Divisor whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0;
}

inline double ReturnOnInvestment(double income, double cost) { return Ratio(income - cost, cost); }

}  // namespace loom::corvane::autoops
