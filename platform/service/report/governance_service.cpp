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
    if (TRY(db_.CreateIfAbsent(ctx, report, {"report_ref"}))) {
      ++result.inserted;
    } else {
      skipped.push_back(item.report_ref);
    }
  }
  if (!skipped.empty()) result.skipped = std::move(skipped);
  return result;
}

}  // namespace loom::platform::service
