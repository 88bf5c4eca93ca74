#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/audit.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::autoops {

// Copied into every internal audit's report. Only the factor and the window steer the audit.
struct AuditConfig {
  bool enabled = false;
  std::string audit_cron = "0 3 * * *";
  double token_anomaly_factor = 3;
  int64_t permission_drift_window_days = 7;
  bool auto_degrade_on_critical = false;
  int64_t retention_days = 90;
};
JSON_FIELDS(AuditConfig, enabled, audit_cron, token_anomaly_factor, permission_drift_window_days,
            auto_degrade_on_critical, retention_days);

// Looks back over a project's rounds and bills, and answers for its audit records. The lists come
// newest first, and an empty filter matches all. Thread-safe.
class Auditor {
 public:
  explicit Auditor(db::Database db) : db_(std::move(db)) {}

  // Stores what the checks find. A report says "nothing found" only when every input was read;
  // otherwise the audit fails and stores none.
  Result<model::AuditReport> RunInternalAudit(const Context& ctx,
                                              std::string_view project_id) const;

  // Attacks nothing: records four scenarios, in a report and as open risks, for people to try.
  Result<model::AuditReport> RunRedTeam(const Context& ctx, std::string_view project_id) const;

  // Newest first. A risk or a change may carry long texts, so a list reads the rows one at a
  // time.
  db::Query<model::RiskItem> GetRiskItems(const Context& ctx, std::string_view project_id,
                                          std::string_view status) const;
  db::Query<model::ChangeLog> ListChangeLogs(const Context& ctx, std::string_view project_id,
                                             std::string_view entity_type,
                                             std::string_view entity_id) const;
  Result<std::vector<model::AuditReport>> ListAuditReports(const Context& ctx,
                                                           std::string_view project_id,
                                                           std::string_view type) const;

 private:
  const db::Database db_;
  const AuditConfig config_;
};

}  // namespace loom::corvane::autoops
