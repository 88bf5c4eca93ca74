/*
 * Wires deep research and deals with runs that an earlier process left interrupted.
 */
#include "corvane/app/wiring/research.h"

#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/web_search.h"

namespace loom::corvane::wiring {

Research::Research(Core& core, ModelAccess& models, WebSearch& web)
    : service(core.db, core.row_room, models.gateway, models.embeddings, web.service),
      handler(core.db, service) {
  // Done before the routes can be bound, so the handler cannot have begun a new run yet.
  service.RecoverInterrupted(Context::Background());
}

}  // namespace loom::corvane::wiring
