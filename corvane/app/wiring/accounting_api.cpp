/*
 * Builds the services behind the insight, budget, audit and change log routes and binds those
 * routes. Rollbacks and the budget handler work on the budget controller of Accounting, which must
 * therefore be built first.
 */
#include "corvane/app/wiring/accounting_api.h"

#include "corvane/app/wiring/accounting.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

// The audit handler is missing from this list because its default initialiser in the header builds
// it from auditor.
AccountingApi::AccountingApi(Core& core, ModelAccess& models, Accounting& accounting)
    : objectives(core.db, core.row_room),
      metrics(core.db),
      auditor(core.db),
      rollbacks(core.db, accounting.budget),
      insight_handler(core.db, objectives, accounting.analyzer, metrics,
                      {models.gateway, models.embedding_usage, models.billing}),
      budget_handler(core.db, accounting.budget),
      change_log_handler(core.db, auditor, rollbacks) {}

void AccountingApi::BindRoutes(const handler::RouteGroups& groups) {
  insight_handler.BindRoutes(groups);
  budget_handler.BindRoutes(groups);
  audit_handler.BindRoutes(groups);
  change_log_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
