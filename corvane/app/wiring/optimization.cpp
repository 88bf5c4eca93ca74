/*
 * Builds the optimization manager from the shared core services, the model gateway and the
 * multi-project setting.
 */
#include "corvane/app/wiring/optimization.h"

#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

Optimization::Optimization(Core& core, ModelAccess& models)
    : manager(core.db, models.gateway, core.hub, core.clock, core.config.platform.multi_project,
              core.row_room) {}

}  // namespace loom::corvane::wiring
