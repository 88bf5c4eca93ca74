#pragma once

#include "corvane/handler/handler.h"
#include "corvane/ledger/card_store.h"
#include "corvane/ledger/service.h"

namespace loom::corvane::handler {

// /api/v1/ledger: a project's entries, its budget with the alerts, and its dashboard cards.
class LedgerHandler {
 public:
  LedgerHandler(const ledger::Service& service, const ledger::BudgetWatch& watch,
                const ledger::CardStore& cards)
      : service_(service), watch_(watch), cards_(cards) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> AddEntry(Request& request);
  Result<Reply> ListEntries(Request& request);
  Result<Reply> Summary(Request& request);
  Result<Reply> Breakdown(Request& request);
  Result<Reply> TimeSeries(Request& request);
  Result<Reply> GetBudget(Request& request);
  Result<Reply> SetBudget(Request& request);
  Result<Reply> ListAlerts(Request& request);
  Result<Reply> ResolveAlert(Request& request);
  Result<Reply> SaveCard(Request& request);
  Result<Reply> ListCards(Request& request);
  Result<Reply> DeleteCard(Request& request);

  const ledger::Service& service_;
  const ledger::BudgetWatch& watch_;
  const ledger::CardStore& cards_;
};

}  // namespace loom::corvane::handler
