#pragma once

#include "base/http/router.h"

namespace loom::corvane::handler {

// The places where a handler may bind its routes; each is one class of authentication.
//
//   void MeetingHandler::BindRoutes(const RouteGroups& groups) {
//     const auto routes = groups.api.Group("/projects/:id/meetings", this);
//     routes.Get("", &MeetingHandler::List);
//   }
struct RouteGroups {
  // "/api/v1", behind the project signature. Nearly everything belongs here.
  http::Routes api;
  // "/api/v1", open to anyone: the handler checks a credential of its own.
  http::Routes public_api;
  // "/api/v1/instance", behind the host administrator's signature.
  http::Routes host_admin;
  // The root, open to anyone.
  http::Routes public_root;
  // The root, behind the project signature.
  http::Routes signed_root;
};

}  // namespace loom::corvane::handler
