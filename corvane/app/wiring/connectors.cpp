#include "corvane/app/wiring/connectors.h"

#include "corvane/connector/providers/built_in.h"

namespace loom::corvane::wiring {

Connectors::Connectors(Core& core)
    : registry(core.db, core.cipher, core.row_room, factory, core.clock) {
  connector::AddBuiltInProviders(factory, core.cipher, core.clock, core.outbound_guard);
  // Last, when the factory knows every provider.
  registry.RestoreFromDB(Context::Background());
}

}  // namespace loom::corvane::wiring
