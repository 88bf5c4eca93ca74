/*
 * Declares the filters, the overview record and the service that reads and extends the audit data.
 * A caller fills a filter and passes it with a paging, and gets a page or an error back; only the
 * governance overview is returned without a `Result`. The methods are const and share no state but
 * the database handle.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "platform/model/report.h"
#include "platform/repository/listing.h"

namespace loom::platform::service {

// In both filters an empty or zero field is no filter.
struct PromptAuditFilter {
  // Matched anywhere in the content: "refund" is looked up as "%refund%".
  std::string keyword;
  uint64_t user_id = 0;
  uint64_t project_id = 0;
  std::string model;
  TimeRange period;
};

struct GovernanceAuditFilter {
  uint64_t project_id = 0;
  std::string report_type;
  // Compared for equality with the stored severity, so part of a name finds nothing.
  std::string severity;
  TimeRange period;
};

struct GovernanceOverview {
  // Zero stands for no reports as well as for a count that failed.
  int64_t total_reports = 0;
  // Reports counted by their severity, as type_dist counts them by report_type.
  std::map<std::string, int64_t> severity_dist;
  std::vector<std::string> critical_findings;  // The newest titles.
  std::map<std::string, int64_t> type_dist;
};
JSON_FIELDS(GovernanceOverview, total_reports, severity_dist, critical_findings, type_dist);

// The prompt audit log and the archive of governance reports. Thread-safe.
class AuditService {
 public:
  explicit AuditService(db::Database db) : db_(std::move(db)) {}

  Result<db::Paged<model::PromptAuditLog>> ListPromptAuditLogs(const Context& ctx,
                                                               const PromptAuditFilter& filter,
                                                               const Paging& paging) const;
  // Takes the record by value, stores it and hands that same object back.
  Result<model::PromptAuditLog> AppendPromptAuditLog(const Context& ctx,
                                                     model::PromptAuditLog record) const;

  Result<db::Paged<model::GovernanceAuditReport>> ListGovernanceAudits(
      const Context& ctx, const GovernanceAuditFilter& filter, const Paging& paging) const;
  Result<model::GovernanceAuditReport> GetGovernanceAudit(const Context& ctx, uint64_t id) const;
  // A part whose query fails stays empty.
  GovernanceOverview GetGovernanceOverview(const Context& ctx) const;

 private:
  db::Database db_;
};

}  // namespace loom::platform::service
