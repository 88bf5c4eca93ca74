#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/connector/factory.h"
#include "corvane/connector/registry.h"

namespace loom::corvane::wiring {

// The links to outside services, as they were registered before this start.
struct Connectors final : Phase {
  explicit Connectors(Core& core);

  connector::Factory factory;
  connector::Registry registry;
};

}  // namespace loom::corvane::wiring
