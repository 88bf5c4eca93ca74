#pragma once

#include "base/core/clock.h"
#include "base/http/router.h"
#include "platform/config/config.h"
#include "platform/handler/route_groups.h"
#include "platform/service/auth/auth_service.h"
#include "platform/service/credentials/credential_store.h"

namespace loom::platform::handler {

// HTTP 404 with code 1404: the answer to a path that is neither served nor forwarded.
http::Reply UnmatchedPath();

// The platform's router with its global middleware, its health route and the route groups.
// Handlers bind their routes before the router is served. The arguments must outlive it.
class Surface {
 public:
  Surface(const config::Config& config, const service::AuthService& auth,
          const service::HMACCredentialStore& credentials, Clock& clock);

  // Hands `forward` the logged-in users' "/api/v1" requests that no route serves, but for the
  // engine paths that must not be reachable through the platform.
  void ForwardUnmatched(http::Handler forward);

  const RouteGroups& groups() const { return groups_; }
  const http::Router& router() const { return router_; }

 private:
  const http::Middleware jwt_auth_;
  http::Router router_;
  const RouteGroups groups_;
};

}  // namespace loom::platform::handler
