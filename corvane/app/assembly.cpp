#include "corvane/app/assembly.h"

#include "corvane/app/wiring/admission.h"
#include "corvane/app/wiring/platform_link.h"

namespace loom::corvane::app {

void Assemble(wiring::Phases& phases, wiring::Core& core) {
  using namespace wiring;

  auto& admission = phases.Add<Admission>(core);

  // Model access, media and knowledge.

  // The agent task queue.

  // Connectors, notifications, flows, the ledger and the reports to the platform.
  phases.Add<PlatformLink>(core, admission);

  // Tools, deployment and the workspace.

  // Events, agent runs and chat.

  // The edge link.

  // Business features.

  // Auto-ops: accounting, governance, evolution and the rounds.

  // Onboarding.

  // Meetings, shares, research and backup.
}

}  // namespace loom::corvane::app
