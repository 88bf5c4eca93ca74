#pragma once

#include <cstdint>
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
// "in flight" until its rows are marked.
class ReportableUsage {
 public:
  static constexpr int64_t kBatchSize = 200;

  explicit ReportableUsage(db::Database db) : db_(std::move(db)) {}

  // The project's next kBatchSize unreported rows after `after_id`, by ascending id.
  Result<BillingRows> LoadReportableBatch(const Context& ctx, std::string_view project_id,
                                          uint64_t after_id) const;

  // Replaces the project's remembered batch.
  Result<void> RememberBatch(const Context& ctx, std::string_view project_id,
                             const BillingRows& rows) const;
  // Empty when the remembered batch has been marked, or there never was one.
  Result<BillingRows> LoadBatchInFlight(const Context& ctx, std::string_view project_id) const;

  // Marks all of the rows or none. Other projects' rows and earlier marks are left alone.
  Result<void> MarkPlatformReported(const Context& ctx, std::string_view project_id,
                                    const BillingRows& rows, Time reported_at) const;

 private:
  db::Query<model::TokenBillingRecord> Unreported(const Context& ctx,
                                                  std::string_view project_id) const;

  db::Database db_;
};

}  // namespace loom::corvane::autoops
