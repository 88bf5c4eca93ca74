#include "corvane/autoops/accounting/reportable_usage.h"

#include <vector>

#include "base/json/json.h"
#include "corvane/model/local_setting.h"

namespace loom::corvane::autoops {
namespace {

using model::LocalSetting;
using model::TokenBillingRecord;

// The engine-wide setting that holds the row ids of a project's last batch.
std::string BatchKey(std::string_view project_id) {
  return fmt::format("platform_billing_batch:{}", project_id);
}

db::Query<LocalSetting> BatchSetting(const db::Database& db, const Context& ctx,
                                     std::string_view project_id) {
  return db.From<LocalSetting>(ctx).Where("project_id = 0 AND key = ?", BatchKey(project_id));
}

std::vector<uint64_t> IDsOf(const BillingRows& rows) {
  std::vector<uint64_t> ids;
  for (const TokenBillingRecord& row : rows) ids.push_back(row.id);
  return ids;
}

}  // namespace

Result<BillingRows> ReportableUsage::LoadReportableBatch(const Context& ctx,
                                                         std::string_view project_id,
                                                         uint64_t after_id) const {
  return TRY(Unreported(ctx, project_id)
                 .Where("id > ?", after_id)
                 .Where("input_tokens > 0 OR output_tokens > 0 OR cache_read_tokens > 0")
                 .Order("id asc")
                 .Limit(kBatchSize)
                 .Find(),
             "load reportable billing batch");
}

Result<void> ReportableUsage::RememberBatch(const Context& ctx, std::string_view project_id,
                                            const BillingRows& rows) const {
  const std::string ids = json::Encode(IDsOf(rows));
  if (TRY(BatchSetting(db_, ctx, project_id).Update({{"value", ids}})) > 0) return {};
  return db_.Create(ctx, LocalSetting{.key = BatchKey(project_id), .value = ids});
}

Result<BillingRows> ReportableUsage::LoadBatchInFlight(const Context& ctx,
                                                       std::string_view project_id) const {
  const auto setting = TRY(BatchSetting(db_, ctx, project_id).FirstOrNone());
  if (!setting) return BillingRows();
  const auto ids = TRY(json::Decode<std::vector<uint64_t>>(setting->value));
  return Unreported(ctx, project_id).Where("id IN ?", ids).Order("id asc").Find();
}

Result<void> ReportableUsage::MarkPlatformReported(const Context& ctx, std::string_view project_id,
                                                   const BillingRows& rows,
                                                   Time reported_at) const {
  if (rows.empty()) return {};
  TRY(Unreported(ctx, project_id)
          .Where("id IN ?", IDsOf(rows))
          .Update({{"platform_reported_at", reported_at}}),
      "mark platform reported");
  return {};
}

db::Query<TokenBillingRecord> ReportableUsage::Unreported(const Context& ctx,
                                                          std::string_view project_id) const {
  return db_.From<TokenBillingRecord>(ctx).Where("project_id = ? AND platform_reported_at IS NULL",
                                                 project_id);
}

}  // namespace loom::corvane::autoops
