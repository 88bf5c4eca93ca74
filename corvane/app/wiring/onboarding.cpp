/*
 * Wires project onboarding, with one project builder shared by sessions and imports, and connects
 * the flywheel to the guided chat handler of the Knowledge phase.
 */
#include "corvane/app/wiring/onboarding.h"

#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/knowledge.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

Onboarding::Onboarding(Core& core, ModelAccess& models, Knowledge& knowledge,
                       HumanApprovals& approvals)
    : builder(core.db, agent::Decomposer(models.gateway)),
      sessions(core.db, core.row_room, builder),
      summarizer(core.db, models.gateway),
      strategies(core.db, core.row_room, models.gateway),
      imports(core.db, core.row_room, models.gateway, builder),
      flywheel(core.db, approvals.manager, knowledge.cases),
      session_handler(core.db, sessions, summarizer, strategies, imports) {
  // The gate keeps a plain pointer to flywheel, so it may be called only while this phase is
  // alive. It is installed here because Knowledge is built earlier and cannot know the flywheel.
  knowledge.guided_handler.SetPromoteGate(
      std::bind_front(&onboard::FlywheelManager::MaybePromoteToCaseStudy, &flywheel));
}

void Onboarding::BindRoutes(const handler::RouteGroups& groups) {
  session_handler.BindRoutes(groups);
  review_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
