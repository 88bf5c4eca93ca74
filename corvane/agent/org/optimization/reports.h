#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/org/optimization/drafts.h"
#include "corvane/model/optimization.h"

namespace loom::corvane::agent {

// What is empty filters nothing.
struct OptimizationReportFilter {
  std::string level;
  std::string target_type;
  std::string target_id;
};

// The stored reports, and what can be done with them. Thread-safe.
class OptimizationReports {
 public:
  static constexpr int64_t kDefaultPerPage = 20;
  static constexpr int64_t kMaxPerPage = 100;

  // The drafts that it makes count in `rows`.
  OptimizationReports(const db::Database& db, EventBroadcaster events, const config::RowRoom& rows)
      : db_(db), rows_(rows), drafts_(db, events, rows) {}

  // The report_ids of a page of reports, newest first: a report may carry long texts, so a list
  // reads them by their report_ids from Reports, a batch at a time.
  Result<db::Paged<std::string>> ListReportIDs(const Context& ctx,
                                               const OptimizationReportFilter& filter, int64_t page,
                                               int64_t per_page) const;
  Result<model::OptimizationReport> GetReport(const Context& ctx, std::string_view report_id) const;
  // Every report, as GetReport reads it.
  db::Query<model::OptimizationReport> Reports(const Context& ctx) const;
  // An unknown report is no error. Feedback longer than what it replaces is weighed in `rows` for
  // the project of the report's target: past its bound it is refused and nothing is written.
  Result<void> SubmitFeedback(const Context& ctx, std::string_view report_id,
                              std::string_view feedback, bool is_effective) const;

  // Makes a draft of the suggestion at `index`, counted from 0.
  Result<void> ApplySuggestion(const Context& ctx, std::string_view report_id, int64_t index,
                               std::string_view applied_by) const;
  // Makes drafts of the suggestions that the model deems safe, and marks `report` if there was one.
  // A suggestion that fails is logged and skipped.
  Result<void> AutoApplySuggestions(const Context& ctx, model::OptimizationReport& report) const;

 private:
  db::Query<model::OptimizationReport> Row(const Context& ctx, std::string_view report_id) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  const SuggestionDrafts drafts_;
};

}  // namespace loom::corvane::agent
