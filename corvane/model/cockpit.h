#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// A card on the ledger dashboard, showing a read-only query or a built-in chart.
struct DashboardCard {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string title;
  std::string type;
  std::string chart_key;
  std::string sql_text;
  std::string html_option;
  int64_t refresh_interval = 0;  // 0 means never.
  int64_t position = 0;
  std::string created_by;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<DashboardCard>& Table();
};

// How grave a cockpit alert is.
struct AlertSeverity {
  static constexpr auto kWarn = "warn";
  static constexpr auto kCritical = "critical";
};

// Whether a cockpit alert has been dealt with.
struct CockpitAlertStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kResolved = "resolved";
};

// Raised by one of the cockpit's metric rules.
struct CockpitAlert {
  uint64_t id = 0;
  std::string project_id;
  std::string metric;    // Metric that triggered (for example "paper_drawdown").
  std::string severity;  // An AlertSeverity.
  std::string message;
  std::string detail;  // JSON object with the rule result.
  std::string status;  // A CockpitAlertStatus.
  Time created_at;
  std::optional<Time> resolved_at;

  static const db::Table<CockpitAlert>& Table();
};

}  // namespace loom::corvane::model
