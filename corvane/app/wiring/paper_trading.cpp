/*
 * Wires paper trading: market data and paper trades become model tools, while a person's approval
 * reaches the decision flow through the approval manager.
 */
#include "corvane/app/wiring/paper_trading.h"

#include "base/log/log.h"
#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/events.h"
#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

PaperTrading::PaperTrading(Core& core, ModelAccess& models, Connectors& connectors, Events& events,
                           HumanApprovals& approvals)
    : decision_flow(core.db),
      market_data(core.db, connectors.registry, events.bus),
      service(core.db, connectors.registry, approvals.manager),
      handler(core.db) {
  // Links this phase back into the earlier HumanApprovals phase. The route handler above is given
  // the database alone, neither the decision flow nor the trading service.
  approvals.manager.SetPaperOrderApprover(decision_flow);
  log::Info(
      "ISSUE-W4-83 路线① 已装配：模拟盘审批节点终态联动裁决+成交（批准 ⇒ approved→filled；驳回 ⇒ rejected），成交面在 HTTP 无入口（裁决 D3）");
  tools::RegisterMarketdataTools(models.tool_registry, market_data);
  tools::RegisterPaperTools(models.tool_registry, service);
}

}  // namespace loom::corvane::wiring
