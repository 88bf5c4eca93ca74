#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/http/wire/query.h"
#include "corvane/connector/market/egress.h"

namespace loom::corvane::connector::market {

// All that a market connector can reach.
enum class Api {
  kGamma,  // The catalogue of events and markets.
  kClob,   // Order books and prices.
  kData,   // Settlement facts.
};

// The one road to the market's public APIs: it only reads, at a steady pace, and within a size
// limit. Thread-safe.
class Fetcher {
 public:
  Fetcher(std::string connector_id, Egress egress, std::shared_ptr<EgressPacer> pacer, Duration gap,
          Clock& clock);

  // The body of a successful answer. A 429 is retried once, after the pause that it asks for.
  Result<std::string> Get(const Context& ctx, Api api, std::string_view path,
                          const http::Query& query = {}) const;

  const std::string& egress_description() const { return egress_.description; }

 private:
  Result<http::ClientResponse> GetOnce(const Context& ctx, const std::string& url) const;
  Result<http::ClientResponse> Retry(const Context& ctx, const std::string& url,
                                     std::string_view retry_after) const;
  Error DescribeFailure(const Error& failure) const;

  const std::string connector_id_;
  const Egress egress_;
  const std::shared_ptr<EgressPacer> pacer_;
  const Duration gap_;
  Clock& clock_;
};

// The pause that a "Retry-After" header asks for, up to a minute; 0 when it asks for none.
Duration ParseRetryAfter(std::string_view header, Time now);

}  // namespace loom::corvane::connector::market
