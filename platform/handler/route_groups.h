#pragma once

#include "base/http/router.h"

namespace loom::platform::handler {

// The places where a handler may bind its routes; each is one class of authentication.
struct RouteGroups {
  // "/api/v1", for logged-in users. Nearly everything belongs here.
  http::Routes api;
  // "/api/v1", open to anyone.
  http::Routes public_api;
  // "/api/v1/admin", for super administrators.
  http::Routes admin;
  // "/api/v1", for the signed reports of engines.
  http::Routes reports;
  // The root, for logged-in users.
  http::Routes user_root;
};

}  // namespace loom::platform::handler
