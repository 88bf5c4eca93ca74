/*
 * Wires strategy planning around one plan book, which the planner, the health check and the
 * handler all share.
 */
#include "corvane/app/wiring/strategy.h"

#include "corvane/app/wiring/feature_flags.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

Strategy::Strategy(Core& core, ModelAccess& models, FeatureFlags& flags)
    : plans(core.db, core.row_room),
      planner(core.db, plans, models.gateway),
      health(plans, models.gateway, core.clock),
      handler(plans, planner, health, flags.service) {}

}  // namespace loom::corvane::wiring
