#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "base/json/fields.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

struct GovFinding {
  std::string level;
  std::string item;
  std::string action;
};
JSON_FIELDS(GovFinding, level, item, action);

struct GovernanceReportItem {
  std::string report_ref;  // Unique across all projects.
  std::string report_type;
  std::string title;
  std::string severity;
  std::string summary;
  std::optional<std::vector<GovFinding>> findings;
  std::string raw;
  Time reported_at;
};
JSON_FIELDS(GovernanceReportItem, report_ref, report_type, title, severity, summary, findings, raw,
            reported_at);

struct RecordResult {
  int64_t inserted = 0;
  std::optional<std::vector<std::string>> skipped;  // The references that were stored before.
};
JSON_FIELDS(RecordResult, inserted, skipped);

// Archives the governance reports of engines, within the bound of the owner of the project's
// company. Thread-safe.
class GovernanceService {
 public:
  GovernanceService(db::Database db, const UserStorage& storage)
      : db_(std::move(db)), storage_(storage) {}

  // A failure keeps the items before it; when the batch is sent again they are skipped. Each item
  // is weighed as it is written, so that one past the bound is refused and nothing of it is kept.
  Result<RecordResult> RecordGovernance(const Context& ctx, uint64_t project_id,
                                        uint64_t instance_id,
                                        std::vector<GovernanceReportItem> items) const;

 private:
  db::Database db_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
