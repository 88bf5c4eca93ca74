/*
 * Declares the handler for accounts and sessions, which borrows its service and clock.
 */
#pragma once

#include "base/core/clock.h"
#include "platform/handler/handler.h"
#include "platform/service/auth/auth_service.h"

namespace loom::platform::handler {

// Sign-up and sessions, under /auth.
class AuthHandler {
 public:
  AuthHandler(const service::AuthService& auth, Clock& clock) : auth_(auth), clock_(clock) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> Register(Request& request) const;
  Result<Reply> Login(Request& request) const;
  Result<Reply> Refresh(Request& request) const;
  Result<Reply> Logout(Request& request) const;

  const service::AuthService& auth_;
  // BindRoutes hands it to the rate limit, so a test can end the window by advancing the clock.
  Clock& clock_;
};

}  // namespace loom::platform::handler
