#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/config/config.h"
#include "platform/model/report.h"
#include "platform/service/money/budget_fuse.h"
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
  BillingService(db::Database db, const config::BillingConfig& prices, const BudgetFuse& fuse)
      : db_(std::move(db)),
        prices_{prices.input_price_per_m, prices.output_price_per_m, prices.cache_read_price_per_m},
        fuse_(fuse) {}

  // Debits the wallet once per report id, however often and simultaneously it is sent. A report
  // that the wallet cannot pay leaves nothing behind, so it can be sent again. The caller vouches
  // for the report's `project_id`.
  Result<SettleResult> SettleTokenReport(const Context& ctx,
                                         const protocol::PlatformReportRequest& report,
                                         uint64_t instance_id) const;

 private:
  db::Database db_;
  const model::UnitPrice prices_;
  const BudgetFuse& fuse_;
};

}  // namespace loom::platform::service
