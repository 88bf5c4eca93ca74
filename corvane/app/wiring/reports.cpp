/*
 * Wires the reports phase so that the handler and the scheduler share one engine, one settings
 * object and one pusher. The feature flag service goes to the handler and not to the scheduler.
 */
#include "corvane/app/wiring/reports.h"

#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/feature_flags.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

Reports::Reports(Core& core, ModelAccess& models, Connectors& connectors, FeatureFlags& flags)
    : engine(core.db, core.row_room, models.gateway),
      settings(core.db, core.row_room),
      pusher(core.db, settings, connectors.registry),
      handler(engine, settings, pusher, flags.service, core.clock),
      scheduler(engine, settings, pusher, core.clock) {}

}  // namespace loom::corvane::wiring
