/*
 * Builds the agents' organisation and links its resource governor to the model router.
 */
#include "corvane/app/wiring/agent_org.h"

#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

AgentOrg::AgentOrg(Core& core, ModelAccess& models)
    : manager(core.db, core.row_room),
      role_templates(core.db, core.row_room, role_library),
      trust(core.db),
      governor(core.db),
      arbitrator(core.db, core.row_room, models.gateway) {
  // The hook holds the router by reference, so ModelAccess must outlive its use. The router's keys
  // are strings: project 42 is passed as "42".
  governor.SetDegradeHook([&router = models.router](const Context&, uint64_t project_id, bool on) {
    router.SetProjectDegrade(std::to_string(project_id), on);
  });
}

}  // namespace loom::corvane::wiring
