#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/http/router.h"
#include "corvane/handler/route_groups.h"
#include "corvane/middleware/grant_resolver.h"
#include "corvane/middleware/replay_guard.h"

namespace loom::corvane::handler {

struct SurfaceOptions {
  std::vector<std::string> allow_origins;
  std::string host_secret;
  Duration replay_window;
  std::filesystem::path web_root = "./web";
  // The host's folders that answers show paths from (http::Envelope::shown_from).
  std::vector<std::string> shown_from;
};

// The engine's router with its global middleware, its static web files and the route groups.
// Handlers bind their routes before the router is served. `grants` and `clock` must outlive it.
class Surface {
 public:
  Surface(const SurfaceOptions& options, middleware::ProjectGrantResolver& grants, Clock& clock);

  const RouteGroups& groups() const { return groups_; }
  const http::Router& router() const { return router_; }

 private:
  middleware::ReplayGuard replays_;
  http::Router router_;
  RouteGroups groups_;
};

}  // namespace loom::corvane::handler
