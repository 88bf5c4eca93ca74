#include "platform/app/api.h"

#include "base/log/log.h"
#include "platform/handler/auth/auth_handler.h"
#include "platform/handler/socket/ws_handler.h"

namespace loom::platform::app {

Api::Api(Services& services)
    : surface_(services.config, services.auth, services.credentials, services.clock) {
  Mount<handler::WSHandler>(services.hub, services.config.ws.allowed_origins);
  Mount<handler::AuthHandler>(services.auth, services.clock);

  if (services.config.log.level == "debug") {
    for (const std::string& route : router().ListRoutes()) log::Debug("route", {{"route", route}});
  }
}

}  // namespace loom::platform::app
