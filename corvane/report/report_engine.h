#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/llm/gateway.h"
#include "corvane/model/report.h"
#include "corvane/report/period.h"

namespace loom::corvane::report {

// Writes and keeps a project's operations reports. Thread-safe.
class ReportEngine {
 public:
  // A report's row counts with the project's rows (`rows`).
  ReportEngine(db::Database db, const config::RowRoom& rows, llm::Gateway& llm)
      : db_(std::move(db)), rows_(rows), llm_(llm) {}

  // Who asks for a report: a caller's is weighed against agent.max_disk, and past it is refused
  // and not stored; the engine's own schedule stores its reports however full the project is.
  enum class Asker { kCaller, kSchedule };

  // A model writes the report from the project's figures, at the project's expense. Without an
  // answer from it, the figures are stored in a fixed text.
  Result<model::ReportRecord> GenerateReport(const Context& ctx, const std::string& project_id,
                                             const Period& period, Asker asker) const;

  // Whether the period has a report already, by whomever it was asked for.
  Result<bool> HasReport(const Context& ctx, std::string_view project_id,
                         const Period& period) const;

  // Newest first; of every type when `type` is empty. A limit outside 1 to 100 means 20.
  db::Query<model::ReportRecord> GetReportHistory(const Context& ctx, std::string_view project_id,
                                                  std::string_view type, int64_t limit) const;
  Result<model::ReportRecord> GetReport(const Context& ctx, std::string_view project_id,
                                        uint64_t id) const;

 private:
  std::optional<std::string> GenerateWithLLM(const Context& ctx, const std::string& project_id,
                                             const std::string& prompt) const;
  db::Query<model::ReportRecord> ReportsOf(const Context& ctx, std::string_view project_id) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::report
