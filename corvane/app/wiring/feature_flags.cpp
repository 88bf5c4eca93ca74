/*
 * Builds the flag service, an advisor that joins it to the model gateway, and the handler that
 * serves both over HTTP.
 */
#include "corvane/app/wiring/feature_flags.h"

#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

FeatureFlags::FeatureFlags(Core& core, ModelAccess& models)
    : service(core.db), advisor(core.db, service, models.gateway), handler(service, advisor) {}

void FeatureFlags::BindRoutes(const handler::RouteGroups& groups) { handler.BindRoutes(groups); }

}  // namespace loom::corvane::wiring
