#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/event/event_bus.h"

namespace loom::corvane::wiring {

// The bus that carries business events from their publishers to their subscribers.
struct Events final : Phase {
  explicit Events(Core& core);
  void Start() override;

  event::EventBus bus;
};

}  // namespace loom::corvane::wiring
