/*
 * Holds the services that report on and reverse the work of auto-ops, next to the handlers that
 * expose them over HTTP.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/autoops/audit/audit_handler.h"
#include "corvane/handler/autoops/budget/budget_handler.h"
#include "corvane/handler/autoops/changelog/change_log_handler.h"
#include "corvane/handler/autoops/insight/insight_handler.h"

namespace loom::corvane::wiring {

struct Accounting;
struct ModelAccess;

// How people see what auto-ops did, and end or undo it.
struct AccountingApi final : Phase {
  AccountingApi(Core& core, ModelAccess& models, Accounting& accounting);
  void BindRoutes(const handler::RouteGroups& groups) override;

  // The services stay ahead of the handlers: members are initialised in the order of declaration,
  // whatever the constructor's list says, and the handlers' constructors take them.
  autoops::ObjectiveManager objectives;
  autoops::MetricsService metrics;
  autoops::Auditor auditor;
  safety::RollbackManager rollbacks;
  handler::InsightHandler insight_handler;
  handler::BudgetHandler budget_handler;
  handler::AuditHandler audit_handler{auditor};
  handler::ChangeLogHandler change_log_handler;
};

}  // namespace loom::corvane::wiring
