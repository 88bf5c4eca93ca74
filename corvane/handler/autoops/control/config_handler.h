#pragma once

#include "corvane/autoops/control/project_settings.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// A project's auto-ops settings. Only the platform itself may name the project's owner.
class AutoOpsConfigHandler {
 public:
  AutoOpsConfigHandler(db::Database db, const autoops::ProjectSettings& settings)
      : db_(std::move(db)), settings_(settings) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> GetConfig(Request& request);
  Result<Reply> UpdateConfig(Request& request);

  const db::Database db_;
  const autoops::ProjectSettings& settings_;
};

}  // namespace loom::corvane::handler
