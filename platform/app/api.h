#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/app/services.h"
#include "platform/handler/surface.h"

namespace loom::platform::app {

// The platform's router with every handler bound to it.
class Api {
 public:
  explicit Api(Services& services);

  const http::Router& router() const { return surface_.router(); }

 private:
  void MountProjects(Services& services);
  void MountForwarding(Services& services, const service::CorvaneClient& engines);

  // Builds a handler, binds its routes and keeps it for as long as they are served.
  template <typename Handler, typename... Args>
  Handler& Mount(Args&&... args) {
    const auto handler = std::make_shared<Handler>(std::forward<Args>(args)...);
    handler->BindRoutes(surface_.groups());
    handlers_.push_back(handler);
    return *handler;
  }

  std::vector<std::shared_ptr<void>> handlers_;
  handler::Surface surface_;
};

}  // namespace loom::platform::app
