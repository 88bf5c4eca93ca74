#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// Which scheduled reports a project gets, and where they go. An insert stores every switch as true;
// only an update turns one off.
struct ReportConfig {
  uint64_t id = 0;
  std::string project_id;
  bool daily_enabled = false;
  bool weekly_enabled = false;
  bool monthly_enabled = false;
  bool enabled = false;
  std::string cron_expr;
  std::string recipients;     // JSON list.
  std::string push_channels;  // JSON list.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ReportConfig>& Table();
};

// The period that a report covers.
struct ReportType {
  static constexpr auto kDaily = "daily";
  static constexpr auto kWeekly = "weekly";
  static constexpr auto kMonthly = "monthly";
};

// What came of sending a report.
struct ReportPushStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kSent = "sent";
  static constexpr auto kFailed = "failed";
  static constexpr auto kPendingReview = "pending_review";
  static constexpr auto kNoConnector = "no_connector";
  static constexpr auto kLoggedOnly = "logged_only";
};

// A generated report.
struct ReportRecord {
  uint64_t id = 0;
  std::string project_id;
  std::string report_type;  // A ReportType.
  std::string title;
  std::string summary;
  std::string content;
  std::string status;
  std::string push_status;  // A ReportPushStatus.
  std::string error_msg;
  Time generated_at;
  std::optional<Time> sent_at;
  std::optional<Time> period_start;
  std::optional<Time> period_end;
  Time created_at;

  static const db::Table<ReportRecord>& Table();
};

}  // namespace loom::corvane::model
