#pragma once

#include "corvane/handler/handler.h"
#include "corvane/ledger/analyst/analyst.h"
#include "corvane/ledger/sql/query_runner.h"

namespace loom::corvane::handler {

// /api/v1/ledger/ai: questions in plain language, guarded SQL, and charts and pages of the answers.
class LedgerAnalysisHandler {
 public:
  LedgerAnalysisHandler(const ledger::Analyst& analyst, const ledger::QueryRunner& queries)
      : analyst_(analyst), queries_(queries) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> GenerateSQL(Request& request);
  Result<Reply> CheckSQL(Request& request);
  Result<Reply> ExecuteSQL(Request& request);
  Result<Reply> GenerateChart(Request& request);
  Result<Reply> GenerateHTML(Request& request);

  const ledger::Analyst& analyst_;
  const ledger::QueryRunner& queries_;
};

}  // namespace loom::corvane::handler
