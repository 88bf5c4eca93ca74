#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/autoops/accounting/analysis/report_template.h"
#include "corvane/config/row_room.h"
#include "corvane/llm/gateway.h"
#include "corvane/model/ai_report.h"

namespace loom::corvane::autoops {

struct AnalyzeOptions {
  std::string type;         // Empty means "analysis". Only "daily" has a template of its own.
  int64_t window_days = 0;  // 0 or less means a week.
};

// Writes and finds a project's operations reports. Thread-safe.
class Analyzer {
 public:
  // The reports count with the project's rows (`rows`).
  Analyzer(db::Database db, const config::RowRoom& rows, llm::Gateway& llm)
      : db_(std::move(db)), rows_(rows), llm_(llm) {}

  // Stores a report on the window that ends now. A model writes its text; when that fails in any
  // way, a template does. Fails only when the report cannot be stored: past agent.max_disk it is
  // refused with 1001.
  Result<model::AIReport> Analyze(const Context& ctx, std::string_view project_id,
                                  const AnalyzeOptions& options = {}) const;

  // The newest daily report written on the day that the database reads `date` as, in the zone of
  // its session. Failing that, also for a date that the database refuses, a new one written now.
  Result<model::AIReport> DailyReport(const Context& ctx, std::string_view project_id,
                                      std::string_view date) const;

  // Today's date on the engine's clock as YYYY-MM-DD, in the zone in which the database dates
  // reports, so that today's report is found all day.
  Result<std::string> Today(const Context& ctx) const;

  // The report of that id, or for id 0 the newest of `type`. An empty type is any.
  Result<model::AIReport> GetReport(const Context& ctx, std::string_view project_id,
                                    uint64_t report_id, std::string_view type) const;

  // The project's reports, as GetReport reads one by its id.
  db::Query<model::AIReport> Reports(const Context& ctx, std::string_view project_id) const;

  // The ids of a page of reports, newest first; an empty type is any. A report may be long, so a
  // list reads them by their ids from Reports, a batch at a time.
  Result<db::Paged<uint64_t>> ListReportIDs(const Context& ctx, std::string_view project_id,
                                            std::string_view type, int64_t page,
                                            int64_t per_page) const;

 private:
  // Nothing when the template has to stand in.
  std::optional<std::string> AskForText(const Context& ctx, std::string_view project_id,
                                        std::string_view type, const ReportFacts& facts) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::autoops
