#pragma once

#include <cstdint>
#include <string>

#include "base/core/time.h"
#include "base/json/json.h"
#include "corvane/autoops/accounting/unit_price.h"

namespace loom::corvane::autoops {

// The sums over the billing rows of one round.
struct RoundBillingSummary {
  std::string project_id;
  uint64_t round_id = 0;
  double total_cost = 0;
  int64_t total_input = 0;
  int64_t total_output = 0;
  int64_t total_cache_read = 0;
  int64_t record_count = 0;
};
JSON_FIELDS(RoundBillingSummary, project_id, round_id, total_cost, total_input, total_output,
            total_cache_read, record_count);

// A round's summary as the body of a signed report. The billing reporter does not send these: it
// reports rows (see platform_report.h).
struct HmacReportRequest {
  std::string project_id;
  uint64_t round_id = 0;
  double total_cost = 0;
  int64_t total_input = 0;
  int64_t total_output = 0;
  int64_t total_cache_read = 0;
  std::string billed_at;  // RFC 3339 in UTC, in whole seconds.
  UnitPrice unit_price;
};
JSON_FIELDS(HmacReportRequest, project_id, round_id, total_cost, total_input, total_output,
            total_cache_read, billed_at, unit_price);

HmacReportRequest BuildHmacReportRequest(std::string project_id, const RoundBillingSummary& summary,
                                         const UnitPrice& flat_price, Time now);

}  // namespace loom::corvane::autoops
