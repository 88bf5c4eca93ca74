#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"
#include "corvane/autoops/accounting/platform_report.h"

namespace loom::corvane::autoops {

// The billing rows with tokens that the platform has not accepted yet. Thread-safe.
//
// A report whose answer was lost may have been settled, so it must be repeated with exactly the
// same rows, which give the same report id. Hence a batch is remembered before it is sent, and is
// "in flight" until its rows are marked. Choosing the rows and remembering them is one step under
// a lock of the database, so that engines sharing it never put one row into two reports.
class ReportableUsage {
 public:
  static constexpr int64_t kBatchSize = 200;

  explicit ReportableUsage(db::Database db) : db_(std::move(db)) {}

  // The batch to send next: the unreported rows of the remembered batch while it has any, whoever
  // remembered it; else the project's next kBatchSize unreported rows after `after_id`, by
  // ascending id, which become the remembered batch. Empty when there is nothing to report.
  Result<BillingRows> ClaimBatch(const Context& ctx, std::string_view project_id,
                                 uint64_t after_id) const;

  // Marks all of the rows or none. Other projects' rows and earlier marks are left alone.
  Result<void> MarkPlatformReported(const Context& ctx, std::string_view project_id,
                                    const BillingRows& rows, Time reported_at) const;

 private:
  static Result<BillingRows> LoadReportableBatch(const db::Database& tx, const Context& ctx,
                                                 std::string_view project_id, uint64_t after_id);
  static Result<BillingRows> LoadBatchInFlight(const db::Database& tx, const Context& ctx,
                                               std::string_view project_id,
                                               const std::optional<std::string>& remembered);
  static db::Query<model::TokenBillingRecord> Unreported(const db::Database& db, const Context& ctx,
                                                         std::string_view project_id);

  db::Database db_;
};

}  // namespace loom::corvane::autoops
