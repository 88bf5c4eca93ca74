#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/media/media_handler.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// Images, videos and music, on request of a person or of a model.
struct Media final : Phase {
  Media(Core& core, ModelAccess& models);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  media::Service service;
  handler::MediaHandler handler{service};
};

}  // namespace loom::corvane::wiring
