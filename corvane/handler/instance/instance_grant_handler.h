#pragma once

#include "corvane/handler/handler.h"
#include "corvane/middleware/grants/grant_store.h"

namespace loom::corvane::handler {

// Lets the administrator of a multi-project host admit projects. Bound only in that mode.
class InstanceGrantHandler {
 public:
  explicit InstanceGrantHandler(middleware::GrantStore& grants) : grants_(grants) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Upsert(Request& request);
  Result<Reply> List(Request& request);
  Result<Reply> Flush(Request& request);

  middleware::GrantStore& grants_;
};

}  // namespace loom::corvane::handler
