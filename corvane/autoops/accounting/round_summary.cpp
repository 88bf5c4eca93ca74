/*
 * Copies a round's sums into the body of a signed report and stamps it with `now` in UTC; the
 * project id comes from the argument, not from the summary, and record_count is left out.
 */
#include "corvane/autoops/accounting/round_summary.h"

#include <utility>

namespace loom::corvane::autoops {

HmacReportRequest BuildHmacReportRequest(std::string project_id, const RoundBillingSummary& summary,
                                         const UnitPrice& flat_price, Time now) {
  return {.project_id = std::move(project_id),
          .round_id = summary.round_id,
          .total_cost = summary.total_cost,
          .total_input = summary.total_input,
          .total_output = summary.total_output,
          .total_cache_read = summary.total_cache_read,
          .billed_at = now.Rfc3339(Zone::Utc()),
          .unit_price = flat_price};
}

}  // namespace loom::corvane::autoops
