#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/core/clock.h"
#include "base/http/client/client.h"
#include "base/http/client/host_address.h"
#include "corvane/connector/market/config.h"

namespace loom::corvane::connector::market {

// Sends a request. The hosts are fixed, so this is where a test puts its stand-in.
using Transport = std::function<Result<http::ResponseStream>(const Context&, http::ClientRequest)>;

// How a connector reaches the outside.
struct Egress {
  // Through the configured proxy, else the environment's, else directly. The configured proxy is
  // reached only at the addresses that `guard` admits.
  static Result<Egress> Open(const PolymarketConfig& config, const http::AddressGuard& guard);

  Transport transport;
  std::string description;  // For messages; it holds no credentials.
  bool proxied = false;
};

// Spaces the requests of all connectors that share it. Thread-safe.
class EgressPacer {
 public:
  explicit EgressPacer(Clock& clock) : clock_(clock) {}

  // Takes the next slot, `gap` after the last one, and waits for it. Without a gap it takes none.
  Result<void> Wait(const Context& ctx, Duration gap);

 private:
  Duration TakeSlot(Duration gap);

  Clock& clock_;
  std::mutex mutex_;
  Time last_slot_;
};

}  // namespace loom::corvane::connector::market
