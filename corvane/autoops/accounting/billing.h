#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "corvane/autoops/accounting/round_summary.h"
#include "corvane/autoops/accounting/tariff.h"
#include "corvane/llm/direct_call.h"
#include "corvane/model/token_billing_record.h"

namespace loom::corvane::autoops {

inline constexpr Sentinel kErrNegativeTokenUsage{
    "negative token usage refused (billing entry guard, #179)"};

struct BillingConfig {
  UnitPrice unit_price = kDefaultUnitPrice;  // The flat list. A price of 0 or less is the default.
  bool peak_idle_pricing = true;             // Prices by the hour instead of by the flat list.
};

// What is to become one billing row.
struct BilledUsage {
  llm::Payer payer;
  TokenCounts tokens;
  std::string log_ref;
};

// The sums over one role's billing rows in a round.
struct RoleBillingSummary {
  std::string role_id;
  double total_cost = 0;
  int64_t total_input = 0;
  int64_t total_output = 0;
  int64_t total_cache_read = 0;
  int64_t record_count = 0;
};
JSON_FIELDS(RoleBillingSummary, role_id, total_cost, total_input, total_output, total_cache_read,
            record_count);

// Prices tokens, keeps `token_billing_records` and sums it. A row is priced when it is written, not
// when its tokens were spent. Thread-safe.
class Billing {
 public:
  Billing(db::Database db, const Clock& clock, BillingConfig config = {});

  // Writes one row, also for no tokens and for a log reference that has one already. A negative
  // count is kErrNegativeTokenUsage.
  Result<void> RecordUsage(const Context& ctx, const BilledUsage& usage);

  // In yuan, over all rows of the project.
  Result<double> TotalSpent(const Context& ctx, std::string_view project_id) const;
  Result<RoundBillingSummary> SettleRound(const Context& ctx, std::string_view project_id,
                                          uint64_t round_id) const;
  Result<std::vector<RoleBillingSummary>> SettleRoundByRole(const Context& ctx,
                                                            std::string_view project_id,
                                                            uint64_t round_id) const;

  // The two steps of RecordUsage, for writers that insert rows themselves. The first counts and
  // logs a usage with a negative count, naming the writer as `leg`, and says whether it had one.
  bool RefuseNegativeTokenUsage(std::string_view leg, const BilledUsage& usage);
  // The row at the present prices, with their snapshot.
  model::TokenBillingRecord NewBillingRecord(const BilledUsage& usage) const;

  const UnitPrice& flat_price() const { return config_.unit_price; }
  int64_t negative_usage_refusals() const { return refusals_; }

 private:
  const db::Database db_;
  const Clock& clock_;
  const BillingConfig config_;
  std::atomic<int64_t> refusals_ = 0;
};

}  // namespace loom::corvane::autoops
