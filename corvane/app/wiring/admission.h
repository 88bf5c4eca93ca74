#pragma once

#include <optional>

#include "corvane/app/wiring/core.h"
#include "corvane/handler/instance/instance_grant_handler.h"
#include "corvane/middleware/grant_resolver.h"
#include "corvane/middleware/grants/grant_store.h"

namespace loom::corvane::wiring {

// Which projects may call this engine: the configured one, or on a host those with a grant.
struct Admission final : Phase {
  explicit Admission(Core& core);
  void BindRoutes(const handler::RouteGroups& groups) override;
  void Start() override;

  middleware::ProjectGrantResolver& resolver();

  middleware::StaticGrantResolver single_project;
  // Only in multi-project host mode.
  std::optional<middleware::GrantStore> grant_store;
  std::optional<handler::InstanceGrantHandler> grant_handler;
};

}  // namespace loom::corvane::wiring
