/*
 * Wires the template engine, manager and handler, and seeds the built-in templates on every
 * construction.
 */
#include "corvane/app/wiring/templates.h"

#include "base/log/log.h"
#include "corvane/app/wiring/feature_flags.h"
#include "corvane/templates/builtin_templates.h"

namespace loom::corvane::wiring {

Templates::Templates(Core& core, FeatureFlags& flags)
    : engine(core.db, core.row_room),
      manager(core.db, engine),
      handler(engine, manager, flags.service) {
  constexpr auto kSeedTimeLimit = 10s;
  // Seeding blocks the start-up for at most the limit set on the context. A failure gives a
  // warning, and the phase stays usable with the templates already stored.
  const auto seeded =
      templates::SeedBuiltinTemplates(Context::Background().WithTimeout(kSeedTimeLimit), core.db);
  if (log::WarnIfFailed(seeded, "failed to seed builtin templates")) {
    log::Info("builtin templates seeded");
  }
}

}  // namespace loom::corvane::wiring
