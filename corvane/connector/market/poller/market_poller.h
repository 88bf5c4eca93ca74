#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/db/database.h"
#include "corvane/connector/market/poller/poll_round.h"
#include "corvane/connector/market/polymarket.h"
#include "corvane/connector/registry.h"

namespace loom::corvane::connector::market {

struct PollOptions {
  uint64_t project_id = 0;
  int64_t limit = 0;  // The size of a page of the catalogue; 0 for the usual one.
  Time now;           // Zero for the present.
  bool force_ignore_due = false;
};

// Turns the market connector into a project's stream of market events. It has no timer: each round
// is one call. Every outside call goes through the registry, and so is checked and audited.
class MarketPoller {
 public:
  // Over the provider's newest active connector.
  static Result<MarketPoller> ByProvider(
      db::Database db, Registry& registry,
      std::string_view provider = model::ConnectorType::kPolymarket);

  // Before the project's next round is due, this does nothing and reports when that will be. A
  // round that fails saves nothing; one that the registry hindered does not advance the cursor.
  Result<PollOutcome> PollOnce(const Context& ctx, const PollOptions& options) const;

 private:
  MarketPoller(db::Database db, Registry& registry,
               std::shared_ptr<const PolymarketConnector> connector);

  Result<PollOutcome> RunRound(const Context& ctx, const PollStore& store,
                               const PollRound::Plan& plan) const;

  db::Database db_;
  Registry& registry_;
  std::shared_ptr<const PolymarketConnector> connector_;
};

}  // namespace loom::corvane::connector::market
