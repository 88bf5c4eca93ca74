/*
 * Wires the marketing phase from the model gateway, the connectors and the web search, then
 * settles publications that an earlier process left unfinished. Both handlers also get the feature
 * flag service.
 */
#include "corvane/app/wiring/marketing.h"

#include "base/log/log.h"
#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/feature_flags.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/web_search.h"

namespace loom::corvane::wiring {

Marketing::Marketing(Core& core, ModelAccess& models, WebSearch& search, Connectors& connectors,
                     FeatureFlags& flags)
    : writer(models.gateway),
      engine(core.db, core.row_room, writer),
      publisher(core.db, connectors.registry),
      leads(core.db, core.row_room, models.gateway, search.service),
      mail(connectors.registry),
      campaign_handler(engine, publisher, flags.service),
      outreach_handler(leads, mail, flags.service) {
  // Runs before this phase's routes can be bound, so its handlers cannot be publishing yet. The
  // wait is limited to 10 seconds, and a failure is logged without stopping the start-up.
  const auto recovered = publisher.RecoverStuckPublishing(Context::Background().WithTimeout(10s));
  // The count is read only after the success check, and zero is not logged.
  if (log::WarnIfFailed(recovered, "recover stuck publishing contents failed") && *recovered > 0) {
    log::Info("recovered stuck publishing marketing contents as failed", {{"count", *recovered}});
  }
}

void Marketing::BindRoutes(const handler::RouteGroups& groups) {
  campaign_handler.BindRoutes(groups);
  outreach_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
