/*
 * Wires the meetings phase: the analyst draws on the knowledge pipeline, the service on the
 * analyst and chat's converter, and the handler on the service.
 */
#include "corvane/app/wiring/meetings.h"

#include "corvane/app/wiring/chat.h"
#include "corvane/app/wiring/knowledge.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

Meetings::Meetings(Core& core, ModelAccess& models, Knowledge& knowledge, Chat& chat)
    : analyst(core.db, models.gateway, knowledge.pipeline),
      service(core.db, chat.converter, core.store_room, core.row_room, analyst),
      handler(core.db, service) {}

}  // namespace loom::corvane::wiring
