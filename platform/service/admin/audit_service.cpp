/*
 * Serves two append-and-read stores, prompt logs and governance reports, through queries built on
 * the one database handle. The list methods turn a filter into conditions, apply its period and
 * leave ordering and paging to `Paging`. Single reads and writes pass their errors on, while the
 * governance overview runs several separate queries and puts an empty value in place of one that
 * fails.
 */
#include "platform/service/admin/audit_service.h"

#include "platform/errors/errors.h"

namespace loom::platform::service {
namespace {

using model::GovernanceAuditReport, model::PromptAuditLog;

constexpr int64_t kCriticalFindingsShown = 20;

template <typename T>
T OrEmpty(Result<T> result) {
  // T() is 0 for a count and an empty map or vector for the others, so the error is dropped here
  // and the caller can't tell it from no data.
  return std::move(result).value_or(T());
}

}  // namespace

Result<db::Paged<PromptAuditLog>> AuditService::ListPromptAuditLogs(const Context& ctx,
                                                                    const PromptAuditFilter& filter,
                                                                    const Paging& paging) const {
  const auto prompts =
      db_.From<PromptAuditLog>(ctx)
          .WhereIf(!filter.keyword.empty(), "content LIKE ?", "%" + filter.keyword + "%")
          .WhereIfSet("user_id = ?", filter.user_id)
          .WhereIfSet("project_id = ?", filter.project_id)
          .WhereIfSet("model = ?", filter.model);
  return paging.NewestFirst(filter.period.Apply(prompts));
}

Result<PromptAuditLog> AuditService::AppendPromptAuditLog(const Context& ctx,
                                                          PromptAuditLog record) const {
  // A log entry without a user or a text is refused before anything is written.
  if (record.user_id == 0 || record.content.empty()) return Fail(kErrValidation);
  TRY(db_.Create(ctx, record));
  return record;
}

Result<db::Paged<GovernanceAuditReport>> AuditService::ListGovernanceAudits(
    const Context& ctx, const GovernanceAuditFilter& filter, const Paging& paging) const {
  const auto reports = db_.From<GovernanceAuditReport>(ctx)
                           .WhereIfSet("project_id = ?", filter.project_id)
                           .WhereIfSet("report_type = ?", filter.report_type)
                           .WhereIfSet("severity = ?", filter.severity);
  // The column is given twice, since the period and the order must both go by the report's own
  // time; the prompt logs use the defaults for both.
  return paging.NewestFirst(filter.period.Apply(reports, "reported_at"), "reported_at");
}

Result<GovernanceAuditReport> AuditService::GetGovernanceAudit(const Context& ctx,
                                                               uint64_t id) const {
  return db_.From<GovernanceAuditReport>(ctx).WhereID(id).FirstOr(Fail(kErrNotFound));
}

GovernanceOverview AuditService::GetGovernanceOverview(const Context& ctx) const {
  const auto reports = db_.From<GovernanceAuditReport>(ctx);
  // The id settles the order of reports with equal times, so which titles fall within the limit
  // doesn't vary between calls.
  const auto critical = reports.Where("severity = ?", model::Severity::kCritical)
                            .Order("reported_at DESC, id DESC")
                            .Limit(kCriticalFindingsShown);
  // Each part is its own query, so reports added in between can make total_reports differ from the
  // sums of the two distributions.
  return {.total_reports = OrEmpty(reports.Count()),
          .severity_dist = OrEmpty(CountBy(reports, "severity")),
          .critical_findings = OrEmpty(critical.Pluck<std::string>("title")),
          .type_dist = OrEmpty(CountBy(reports, "report_type"))};
}

}  // namespace loom::platform::service
