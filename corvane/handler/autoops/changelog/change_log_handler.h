#pragma once

#include "corvane/autoops/accounting/audit/auditor.h"
#include "corvane/handler/autoops/scope.h"
#include "corvane/safety/rollback_manager.h"

namespace loom::corvane::handler {

// What was changed in a project, undoing it, and how interrupted tasks were assessed.
class ChangeLogHandler {
 public:
  ChangeLogHandler(db::Database db, const autoops::Auditor& auditor,
                   safety::RollbackManager& rollbacks)
      : db_(std::move(db)), auditor_(auditor), rollbacks_(rollbacks) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListChangeLog(Request& request);
  Result<Reply> Rollback(Request& request);
  Result<Reply> ListResumeAssessments(Request& request);

  const db::Database db_;
  const autoops::Auditor& auditor_;
  safety::RollbackManager& rollbacks_;
};

}  // namespace loom::corvane::handler
