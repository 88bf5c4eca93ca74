#pragma once

#include <string>
#include <string_view>

#include "base/http/client/client.h"
#include "base/http/reply.h"
#include "base/http/request.h"
#include "base/task/task_group.h"

namespace loom::platform::handler {

// Passes requests, streamed answers and WebSockets on to a listener of this machine at `host`
// ("localhost" where it is empty), adding the client's address to "X-Forwarded-For". Thread-safe.
class ReverseProxy {
 public:
  ReverseProxy(std::string_view host, int port);

  http::Reply Serve(http::Request& request);

 private:
  Result<http::Reply> RelayExchange(http::Request& request) const;
  Result<http::Reply> RelayWebSocket(http::Request& request);

  const std::string authority_;
  const http::Client client_;
  TaskGroup socket_readers_{"web proxy"};
};

}  // namespace loom::platform::handler
