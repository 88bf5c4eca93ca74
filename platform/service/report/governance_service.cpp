#include "platform/service/report/governance_service.h"

#include "base/db/stored_form.h"
#include "base/json/json.h"
#include "platform/errors/errors.h"
#include "platform/model/report.h"

namespace loom::platform::service {

Result<RecordResult> GovernanceService::RecordGovernance(
    const Context& ctx, uint64_t project_id, uint64_t instance_id,
    std::vector<GovernanceReportItem> items) const {
  const auto& table = model::GovernanceAuditReport::Table();
  RecordResult result;
  std::vector<std::string> skipped;
  std::optional<uint64_t> owner;
  for (GovernanceReportItem& item : items) {
    if (item.report_ref.empty())
      return AppError(kErrInvalidRequest, "report_ref 不能为空（幂等键必填）");
    // Refused as the row would refuse them, before the item's texts are copied on.
    for (const auto& [column, text] : {std::pair{"report_type", &item.report_type},
                                       {"report_ref", &item.report_ref},
                                       {"title", &item.title},
                                       {"severity", &item.severity}}) {
      TRY(db::CheckTextLength(table, column, *text));
    }
    model::GovernanceAuditReport report{
        .project_id = project_id,
        .instance_id = instance_id,
        .report_type = std::move(item.report_type),
        .report_ref = item.report_ref,
        .title = std::move(item.title),
        .severity = std::move(item.severity),
        .summary = std::move(item.summary),
        .findings_json = json::Encode(item.findings),
        .raw_json = std::move(item.raw),
        .reported_at = item.reported_at.IsZero() ? db_.Now() : item.reported_at};
    if (!owner) owner = TRY(storage_.ProjectOwner(ctx, project_id), "find the project's owner");
    // A reference stored before adds nothing: the item is skipped.
    const auto adding = [&](const db::Database& tx) -> Result<int64_t> {
      const bool stored = TRY(tx.From<model::GovernanceAuditReport>(ctx)
                                  .Unscoped()
                                  .Where("report_ref = ?", report.report_ref)
                                  .Exists());
      return stored ? 0
                    : std::ssize(report.report_type) + std::ssize(report.report_ref) +
                          std::ssize(report.title) + std::ssize(report.severity) +
                          std::ssize(report.summary) + std::ssize(report.findings_json) +
                          std::ssize(report.raw_json);
    };
    bool created = false;
    TRY(storage_.Keep(ctx, *owner, adding, [&](const db::Database& tx) -> Result<void> {
      created = TRY(tx.CreateIfAbsent(ctx, report, {"report_ref"}));
      return {};
    }));
    if (created) {
      ++result.inserted;
    } else {
      skipped.push_back(item.report_ref);
    }
  }
  if (!skipped.empty()) result.skipped = std::move(skipped);
  return result;
}

}  // namespace loom::platform::service
