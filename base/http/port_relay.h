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
// given). A connection beyond `limits` is closed; so is one that finds no one there, or a socket
// that another user made or listens on, which is logged, after it has been sent `refusal`, as is
// one whose relay ends or breaks before the program has sent it a byte. Runs on
// a thread of its own, which the destructor stops and joins, ending every connection and freeing
// the port. The loopback address and the address of every interface are held by both IP families,
// 127.0.0.1 with ::1 and 0.0.0.0 with ::, so that no other user of the host takes the port by the
// family not named; on a host without the other family, by the one alone. Thread-safe.
class PortRelay {
 public:
  static Result<std::unique_ptr<PortRelay>> Listen(const std::string& host, int port,
                                                   std::string socket_path, RelayLimits limits = {},
                                                   std::optional<int> maker = std::nullopt,
                                                   std::string refusal = {});
  virtual ~PortRelay() = default;

  // Hands each connection from now on to the socket at `socket_path`, made by and listened on as
  // `maker`, as Listen does, while the port stays held; connections already carried go on.
  virtual Result<void> Retarget(std::string socket_path, std::optional<int> maker) = 0;
};

}  // namespace loom::http
