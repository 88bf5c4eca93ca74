// The way in to a program that listens in a network namespace of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/core/result.h"
#include "base/http/relay_limits.h"

namespace loom::http {

// Relays each connection that reaches `port` on this host, at the IP address `host` or on every
// address where it is empty, to the Unix socket at `socket_path`, where a relay into another
// network namespace listens as the host user `maker` (this process's own user where none is
// given). A connection that finds no one there, or beyond `limits`, is closed; so is one that finds
// a socket that another user made or listens on, which is logged. Runs on a thread of its own,
// which the destructor stops and joins, ending every connection and freeing the port.
class PortRelay {
 public:
  static Result<std::unique_ptr<PortRelay>> Listen(const std::string& host, int port,
                                                   std::string socket_path, RelayLimits limits = {},
                                                   std::optional<int> maker = std::nullopt);
  virtual ~PortRelay() = default;
};

}  // namespace loom::http
