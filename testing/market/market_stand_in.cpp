/*
 * Lets the Polymarket connector run against a local server instead of the real hosts. Builder
 * gives it a transport that redirects each request, and Connect builds an instance with it and
 * enters that in a registry.
 */
#include "testing/market/market_stand_in.h"

#include "base/http/wire/url.h"
#include "corvane/connector/market/polymarket.h"
#include "testing/basics/assertions.h"

namespace loom::test {

namespace connector = corvane::connector;
namespace model = corvane::model;

connector::Factory::Builder MarketStandIn::Builder(Clock& clock) const {
  // The origin and the client are captured by value, so the transport does not refer back to this
  // object.
  const auto transport = [origin = url(), client = http::Client()](
                             const Context& ctx,
                             http::ClientRequest request) -> Result<http::ResponseStream> {
    const auto meant = TRY(http::Url::Parse(request.url));
    request.url = origin + meant.Target();
    return client.Open(ctx, std::move(request).With("X-Origin", meant.Origin()));
  };
  return connector::market::PolymarketBuilder(clock, {}, transport);
}

void MarketStandIn::Connect(connector::Registry& registry, Clock& clock) const {
  auto instance = MUST(Builder(clock)(kConnectorID, {{"min_egress_gap_ms", 0}}));
  const Context ctx = Context::Background();
  // A connector that the registry already knows keeps its stored row and just gets the new
  // instance; otherwise a row is registered with it.
  if (const auto known = registry.GetMeta(ctx, kConnectorID); known != nullptr) {
    return registry.LoadInstance(*known, std::move(instance));
  }
  model::Connector row{.connector_id = kConnectorID,
                       .version = 1,
                       .name = "行情",
                       .type = model::ConnectorType::kPolymarket,
                       .tool_definitions = "[]",
                       .config = "{}",
                       .status = model::ConnectorStatus::kActive};
  MUST(registry.Register(ctx, row, std::move(instance)));
}

}  // namespace loom::test
