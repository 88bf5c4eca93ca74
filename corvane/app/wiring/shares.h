#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/share/share_handler.h"
#include "corvane/handler/share/visitor_handler.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// Share links, and the chat that they open to visitors.
struct Shares final : Phase {
  Shares(Core& core, ModelAccess& models);
  void BindRoutes(const handler::RouteGroups& groups) override;

  share::ShareChatService service;
  handler::ShareHandler share_handler;
  handler::VisitorHandler visitor_handler;
};

}  // namespace loom::corvane::wiring
