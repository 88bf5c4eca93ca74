#include "corvane/app/wiring/connectors.h"

namespace loom::corvane::wiring {

Connectors::Connectors(Core& core) : registry(core.db, core.cipher, factory, core.clock) {
  // Last, when the factory knows every provider.
  registry.RestoreFromDB(Context::Background());
}

}  // namespace loom::corvane::wiring
