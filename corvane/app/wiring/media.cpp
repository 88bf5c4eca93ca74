/*
 * Builds the media service and offers it to models by registering its tools in the registry that
 * ModelAccess owns.
 */
#include "corvane/app/wiring/media.h"

#include "corvane/app/wiring/model_access.h"
#include "corvane/tools/media/media_tools.h"

namespace loom::corvane::wiring {

Media::Media(Core& core, ModelAccess& models)
    : service(core.config.media, core.db, core.store_room, core.row_room, core.clock) {
  tools::RegisterMediaTools(models.tool_registry, service);
}

}  // namespace loom::corvane::wiring
