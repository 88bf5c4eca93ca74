/*
 * Builds the event bus from core's services and starts its requeue loop in Start.
 */
#include "corvane/app/wiring/events.h"

namespace loom::corvane::wiring {

Events::Events(Core& core) : bus(core.db, core.row_room, core.hub, core.clock) {}

void Events::Start() { bus.StartRequeueLoop(); }

}  // namespace loom::corvane::wiring
