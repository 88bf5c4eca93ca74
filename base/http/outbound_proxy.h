// The one way out for programs that may reach only what a guard admits.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/core/result.h"
#include "base/http/client/host_address.h"
#include "base/http/relay_limits.h"

namespace loom::http {

// An HTTP proxy on a Unix socket: CONNECT opens a tunnel to a host and port, and a request for an
// absolute "http:" URL is forwarded there, one request for each connection. Every address that it
// would connect to is first judged by the guard; when the guard refuses every address of a host,
// the client gets 403 with the guard's error and nothing is connected. Every host user may connect
// to the socket, which is made so for the programs that run as users of their own; only the
// proxy's own user and those that `admits` names may use it. A connection of another user's
// process is answered 403 and closed before anything of it is read. A connection beyond `limits`
// is answered 503 and closed. Runs on threads of its own, which the destructor stops and joins,
// ending every connection.
class OutboundProxy {
 public:
  // Whether a process of the host user `uid` may use the proxy.
  using PeerUsers = std::function<bool(int uid)>;

  // Replaces what lies at `socket_path`, whose folder must be there.
  static Result<std::unique_ptr<OutboundProxy>> Listen(const std::string& socket_path,
                                                       AddressGuard guard, RelayLimits limits = {},
                                                       PeerUsers admits = {});
  virtual ~OutboundProxy() = default;

  virtual const std::string& socket_path() const = 0;
};

}  // namespace loom::http
