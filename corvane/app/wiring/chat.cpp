/*
 * Assembles the chat from its conversations, attachments and document converter.
 */
#include "corvane/app/wiring/chat.h"

#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

// The service and the handler get the same tool registry. The converter comes before the
// attachments, which take it.
Chat::Chat(Core& core, ModelAccess& models)
    : converter({.upload_dir = core.config.knowledge.upload_dir}, core.clock),
      conversations(core.db, core.row_room),
      attachments(core.db, converter, core.store_room, core.row_room),
      service(conversations, attachments, models.gateway, models.tool_registry, core.clock),
      handler(conversations, attachments, service, models.tool_registry) {}

}  // namespace loom::corvane::wiring
