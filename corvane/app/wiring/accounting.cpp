/*
 * Builds the parts that bill rounds, bind and read their session logs, and watch the budget.
 * Billing and budget share the one billing object of ModelAccess, so they work from the same
 * source.
 */
#include "corvane/app/wiring/accounting.h"

#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/outbound.h"
#include "corvane/autoops/rounds/store/round_record.h"

namespace loom::corvane::wiring {

Accounting::Accounting(Core& core, ModelAccess& models, OutboundNotifications& outbound)
    : round_billing(core.db, models.billing, agent::DefaultSessionLogDir(),
                    &autoops::SettleRoundTotals),
      log_binder(core.db, agent::DefaultSessionLogDir(), core.config.agent.kestrix_work_dir),
      log_tailer(core.db, core.clock, core.channels, log_binder),
      budget(core.db, core.clock, models.billing, outbound.sender, core.hub, models.router),
      analyzer(core.db, core.row_room, models.gateway) {
  // The WebSocket handler was built in Core, before the tailer existed, so it gets its history
  // here.
  core.ws_handler.SetHistoryProvider(log_tailer);
}

}  // namespace loom::corvane::wiring
