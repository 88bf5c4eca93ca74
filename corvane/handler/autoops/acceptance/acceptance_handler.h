#pragma once

#include <utility>

#include "corvane/autoops/governance/acceptance/acceptance_records.h"
#include "corvane/config/row_room.h"
#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {

// A project's acceptance records, their human review, and its test runs.
class AcceptanceHandler {
 public:
  // What a review keeps of its comment is weighed in `rows`.
  AcceptanceHandler(db::Database db, const config::RowRoom& rows)
      : db_(std::move(db)), rows_(rows) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListAcceptanceRecords(Request& request);
  Result<Reply> GetAcceptanceRecord(Request& request);
  Result<Reply> ReviewAcceptanceRecord(Request& request);
  Result<Reply> ListTestRuns(Request& request);
  Result<Reply> GetTestRun(Request& request);

  Result<autoops::AcceptanceRecords> RecordsOf(const Request& request) const;

  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::handler
