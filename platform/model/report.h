#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "base/json/fields.h"

namespace loom::platform::model {

// Yuan per million tokens.
struct UnitPrice {
  double input_per_m = 0;
  double output_per_m = 0;
  double cache_read_per_m = 0;
};
JSON_FIELDS(UnitPrice, input_per_m, output_per_m, cache_read_per_m);

struct ReportStatus {
  static constexpr auto kSettled = "settled";
};

// An engine's report of token usage that has been paid for.
struct TokenBillingReport {
  uint64_t id = 0;
  uint64_t project_id = 0;
  uint64_t instance_id = 0;
  std::string report_id;
  Time report_from;
  Time report_to;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  double cost = 0;
  std::string unit_price_snapshot;  // The UnitPrice in force, as JSON.
  std::string status;               // A ReportStatus.
  uint64_t tx_id = 0;               // The journal line that paid it.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<TokenBillingReport>& Table();
};

struct Severity {
  static constexpr auto kInfo = "info";
  static constexpr auto kCritical = "critical";
};

// One item of an engine's governance report.
struct GovernanceAuditReport {
  uint64_t id = 0;
  uint64_t project_id = 0;
  uint64_t instance_id = 0;
  std::string report_type;
  std::string report_ref;
  std::string title;
  std::string severity;  // A Severity.
  std::string summary;
  std::string findings_json;
  std::string raw_json;
  Time reported_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<GovernanceAuditReport>& Table();
};

// A prompt or an answer, kept for audit.
struct PromptAuditLog {
  uint64_t id = 0;
  uint64_t user_id = 0;
  uint64_t company_id = 0;
  uint64_t project_id = 0;
  std::string agent_id;
  std::string task_id;
  std::string model;
  std::string role;
  std::string content;
  int64_t tokens = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<PromptAuditLog>& Table();
};

}  // namespace loom::platform::model
