/*
 * Hands out batches of unreported billing rows and marks them once they are reported. ClaimBatch
 * stores the ids of a new batch in a project setting, and as long as one of these rows is
 * unmarked, later claims return what is left of that batch instead of choosing anew.
 * MarkPlatformReported is therefore what lets a project move on to its next rows. Nothing is
 * remembered in the object itself, so the state outlives a restart.
 */
#include "corvane/autoops/accounting/reportable_usage.h"

#include <vector>

#include "base/json/json.h"
#include "corvane/repository/project_setting.h"

namespace loom::corvane::autoops {
namespace {

using model::TokenBillingRecord;

// The engine-wide setting that holds the row ids of a project's last batch.
repository::ProjectSetting BatchSetting(const db::Database& db, std::string_view project_id) {
  return {db, 0, fmt::format("platform_billing_batch:{}", project_id)};
}

std::vector<uint64_t> IDsOf(const BillingRows& rows) {
  std::vector<uint64_t> ids;
  for (const TokenBillingRecord& row : rows) ids.push_back(row.id);
  return ids;
}

}  // namespace

Result<BillingRows> ReportableUsage::ClaimBatch(const Context& ctx, std::string_view project_id,
                                                uint64_t after_id) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<BillingRows> {
    // The setting goes through the transaction, so that its lock, the choice of rows and the saved
    // ids belong together.
    const auto setting = BatchSetting(tx, project_id);
    // Lock before loading: otherwise two claims could both find no batch in flight and each choose
    // its own.
    TRY(setting.Lock(ctx), "lock remembered billing batch");
    const auto remembered = TRY(setting.Load(ctx), "load remembered billing batch");
    BillingRows in_flight = TRY(LoadBatchInFlight(tx, ctx, project_id, remembered));
    // `after_id` plays no part here, so a batch in flight is repeated even if the caller's
    // position is already past it.
    if (!in_flight.empty()) return in_flight;

    BillingRows rows = TRY(LoadReportableBatch(tx, ctx, project_id, after_id));
    // Overwrites the ids of the previous batch, which has no unreported rows left by now. With no
    // new rows the old ids stay, and they match nothing.
    if (!rows.empty()) TRY(setting.Save(ctx, json::Encode(IDsOf(rows))), "remember batch");
    return rows;
  });
}

Result<BillingRows> ReportableUsage::LoadReportableBatch(const db::Database& tx, const Context& ctx,
                                                         std::string_view project_id,
                                                         uint64_t after_id) {
  // Rows without any tokens are passed over here and so stay unmarked.
  return TRY(Unreported(tx, ctx, project_id)
                 .Where("id > ?", after_id)
                 .Where("input_tokens > 0 OR output_tokens > 0 OR cache_read_tokens > 0")
                 .Order("id asc")
                 .Limit(kBatchSize)
                 .Find(),
             "load reportable billing batch");
}

Result<BillingRows> ReportableUsage::LoadBatchInFlight(
    const db::Database& tx, const Context& ctx, std::string_view project_id,
    const std::optional<std::string>& remembered) {
  if (!remembered) return BillingRows();
  // Ids that cannot be read fail the claim, as choosing new rows instead could report some of them
  // twice.
  const auto ids =
      TRY(json::Decode<std::vector<uint64_t>>(*remembered), "read remembered billing batch");
  return TRY(Unreported(tx, ctx, project_id).Where("id IN ?", ids).Order("id asc").Find(),
             "load billing batch in flight");
}

Result<void> ReportableUsage::MarkPlatformReported(const Context& ctx, std::string_view project_id,
                                                   const BillingRows& rows,
                                                   Time reported_at) const {
  // Nothing to mark, so no update is run with an empty list of ids.
  if (rows.empty()) return {};
  // Starting from the unreported rows makes a repeated call harmless: rows that are already marked
  // keep their first time.
  TRY(Unreported(db_, ctx, project_id)
          .Where("id IN ?", IDsOf(rows))
          .Update({{"platform_reported_at", reported_at}}),
      "mark platform reported");
  return {};
}

db::Query<TokenBillingRecord> ReportableUsage::Unreported(const db::Database& db,
                                                          const Context& ctx,
                                                          std::string_view project_id) {
  return db.From<TokenBillingRecord>(ctx).Where("project_id = ? AND platform_reported_at IS NULL",
                                                project_id);
}

}  // namespace loom::corvane::autoops
