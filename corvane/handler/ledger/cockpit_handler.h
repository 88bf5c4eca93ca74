/*
 * Declares the handler that puts the amoeba and cockpit services behind HTTP routes. BindRoutes
 * registers the private methods, which are then reached through the routes alone, and each turns a
 * request into a reply or an error.
 */
#pragma once

#include "corvane/handler/handler.h"
#include "corvane/ledger/cockpit/amoeba_service.h"
#include "corvane/ledger/cockpit/cockpit_service.h"

namespace loom::corvane::handler {

// /api/v1/ledger/amoeba and /cockpit: the two management views of a project's economics.
class CockpitHandler {
 public:
  CockpitHandler(const ledger::AmoebaService& amoeba, const ledger::CockpitService& cockpit)
      : amoeba_(amoeba), cockpit_(cockpit) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> AmoebaDaily(Request& request);
  Result<Reply> AmoebaSummary(Request& request);
  Result<Reply> AmoebaPrices(Request& request);
  Result<Reply> AmoebaSavePrices(Request& request);
  Result<Reply> CockpitOverview(Request& request);
  Result<Reply> CockpitAlerts(Request& request);
  Result<Reply> CockpitResolveAlert(Request& request);
  Result<Reply> CockpitEvaluate(Request& request);

  // Both services are borrowed, so they must outlive the handler.
  const ledger::AmoebaService& amoeba_;
  const ledger::CockpitService& cockpit_;
};

}  // namespace loom::corvane::handler
