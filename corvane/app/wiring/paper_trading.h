#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/paper/paper_handler.h"
#include "corvane/ledger/paper/decision_flow.h"
#include "corvane/tools/marketdata/marketdata_tools.h"
#include "corvane/tools/paper/paper_tools.h"

namespace loom::corvane::wiring {

struct Connectors;
struct Events;
struct HumanApprovals;
struct ModelAccess;

// Watching prediction markets, and trading on them with virtual money under a person's approval.
struct PaperTrading final : Phase {
  PaperTrading(Core& core, ModelAccess& models, Connectors& connectors, Events& events,
               HumanApprovals& approvals);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  paper::PaperDecisionFlow decision_flow;
  tools::MarketDataService market_data;
  tools::PaperService service;
  handler::PaperHandler handler;
};

}  // namespace loom::corvane::wiring
