#include "corvane/app/wiring/feature_flags.h"

namespace loom::corvane::wiring {

FeatureFlags::FeatureFlags(Core& core) : service(core.db), handler(service) {}

void FeatureFlags::BindRoutes(const handler::RouteGroups& groups) { handler.BindRoutes(groups); }

}  // namespace loom::corvane::wiring
