#pragma once

#include "platform/handler/handler.h"
#include "platform/service/engine/corvane_client.h"

namespace loom::platform::handler {

// Passes the visitors of share links on to the static engine. Nothing is signed: the share token
// is the only credential, and the engine checks it.
class ShareForwardHandler {
 public:
  ShareForwardHandler(const service::CorvaneClient& client, Clock& clock)
      : client_(client), clock_(clock) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Reply PublicMeta(Request& request) const;
  Result<Reply> PublicChatStream(Request& request) const;

  const service::CorvaneClient& client_;
  Clock& clock_;
};

}  // namespace loom::platform::handler
