/*
 * Holds the ledger components and their three handlers as one phase, with no background work of
 * its own to start.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/ledger/analysis_handler.h"
#include "corvane/handler/ledger/cockpit_handler.h"
#include "corvane/handler/ledger/ledger_handler.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// The projects' books and budgets, questions to their data, and the management views.
struct Ledger final : Phase {
  Ledger(Core& core, ModelAccess& models);
  void BindRoutes(const handler::RouteGroups& groups) override;

  // Stays first, because service and ledger_handler are both constructed with it.
  ledger::BudgetWatch budget_watch;
  ledger::Service service;
  ledger::CardStore cards;
  ledger::QueryRunner queries;
  ledger::Analyst analyst;
  ledger::AmoebaService amoeba;
  ledger::CockpitService cockpit;
  // The handlers follow the services that they take, so they are built after them and destroyed
  // before them.
  handler::LedgerHandler ledger_handler;
  handler::LedgerAnalysisHandler analysis_handler;
  handler::CockpitHandler cockpit_handler;
};

}  // namespace loom::corvane::wiring
