#pragma once

#include "corvane/autoops/accounting/analysis/analyzer.h"
#include "corvane/autoops/accounting/sessionlog/log_tailer.h"
#include "corvane/autoops/project_rows.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// What a project's loop has done and cost: its rounds, their session logs, reports and bills.
class RoundHandler {
 public:
  RoundHandler(db::Database db, const autoops::Analyzer& analyzer,
               const autoops::LogTailer& log_tailer)
      : db_(std::move(db)), analyzer_(analyzer), log_tailer_(log_tailer) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListRounds(Request& request);
  Result<Reply> TriggerReview(Request& request);
  Result<Reply> TriggerAnalyze(Request& request);
  Result<Reply> GetReport(Request& request);
  Result<Reply> ListLogBindings(Request& request);
  Result<Reply> GetRoundLogs(Request& request);
  Result<Reply> GetBilling(Request& request);

  Result<autoops::ProjectRows> RowsOf(const Request& request) const;

  const db::Database db_;
  const autoops::Analyzer& analyzer_;
  const autoops::LogTailer& log_tailer_;
};

}  // namespace loom::corvane::handler
