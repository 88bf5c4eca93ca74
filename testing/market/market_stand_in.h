#pragma once

#include <string>
#include <string_view>

#include "corvane/connector/registry.h"
#include "testing/loopback/loopback_server.h"

namespace loom::test {

// Stands in for all three APIs of the prediction market. The header "X-Origin" of a request tells
// which one the connector meant.
class MarketStandIn : public LoopbackServer {
 public:
  static constexpr auto kConnectorID = "polymarket-1";

  // Builds real connectors that talk to this server.
  corvane::connector::Factory::Builder Builder(Clock& clock) const;

  // Makes such a connector live, without pacing. Call it again after a restart.
  void Connect(corvane::connector::Registry& registry, Clock& clock) const;

  // Of every token, on both sides.
  void SetPrice(std::string_view price) { On("/price", Json{{"price", price}}); }
};

}  // namespace loom::test
