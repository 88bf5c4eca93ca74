#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/config/config.h"
#include "platform/model/report.h"
#include "platform/service/money/budget_fuse.h"
#include "platform/service/money/wallet_watch.h"
#include "protocol/usage_report.h"

namespace loom::platform::service {

struct SettleStatus {
  static constexpr auto kSettled = "settled";
  static constexpr auto kDuplicated = "duplicated";
};

struct SettleResult {
  std::string report_id;
  double cost = 0;     // As stored, in yuan.
  std::string status;  // A SettleStatus.
};
JSON_FIELDS(SettleResult, report_id, cost, status);

// Charges the owners of projects for the tokens that their engines report. Thread-safe.
class BillingService {
 public:
  BillingService(db::Database db, const config::BillingConfig& prices, const BudgetFuse& fuse,
                 const WalletWatch& watch)
      : db_(std::move(db)),
        prices_{prices.input_price_per_m, prices.output_price_per_m, prices.cache_read_price_per_m},
        fuse_(fuse),
        watch_(watch) {}

  // Debits the wallet once per report id, however often and simultaneously it is sent. A report
  // that the wallet cannot pay leaves nothing behind, so it can be sent again. The caller vouches
  // for the report's `project_id`. The owner's wallet watch, and then the budget fuse, run after
  // every report that was paid, now or before; the watch also after a refusal for the balance,
  // which pauses the owner's running projects whatever the wallet still holds.
  Result<SettleResult> SettleTokenReport(const Context& ctx,
                                         const protocol::PlatformReportRequest& report,
                                         uint64_t instance_id) const;

 private:
  void WatchOwnerOf(const Context& ctx, uint64_t project_id, bool refused) const;

  db::Database db_;
  const model::UnitPrice prices_;
  const BudgetFuse& fuse_;
  const WalletWatch& watch_;
};

}  // namespace loom::platform::service
