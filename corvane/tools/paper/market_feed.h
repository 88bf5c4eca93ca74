#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/connector/market/projections.h"
#include "corvane/connector/registry.h"
#include "corvane/tools/paper/paper_call.h"

namespace loom::corvane::tools {

// A trace key begins with this. It is the task id of a read in the connector audit log.
inline constexpr std::string_view kPaperTracePrefix = "paper:";
inline constexpr size_t kMaxTraceKeyBytes = 64;

// The only source of prices and settlement facts for paper trading: audited reads of the market
// connector, made in the name of the calling agent.
class MarketFeed {
 public:
  static constexpr auto kProvider = model::ConnectorType::kPolymarket;

  struct Price {
    double value = 0;  // Not checked for its range.
    uint64_t audit_id = 0;
  };
  struct Resolutions {
    std::vector<connector::market::ResolutionRow> rows;
    uint64_t audit_id = 0;
  };

  // Nothing without an active connector. The call must outlive the feed.
  static std::optional<MarketFeed> Find(const PaperCall& call, connector::Registry& registry);

  const std::string& connector_id() const { return connector_id_; }

  // `side` is a BookSide.
  Result<Price> FetchCounterPrice(const std::string& token_id, std::string_view side,
                                  std::string_view trace) const;
  Result<Resolutions> FetchResolutions(const std::vector<std::string>& condition_ids) const;

 private:
  MarketFeed(const PaperCall& call, connector::Registry& registry, std::string connector_id)
      : call_(call), registry_(registry), connector_id_(std::move(connector_id)) {}

  Result<connector::ExecuteResult> Read(const std::string& tool, const std::string& trace_key,
                                        Json params) const;
  Result<uint64_t> FetchAuditID(std::string_view tool, const std::string& trace_key) const;

  const PaperCall& call_;
  connector::Registry& registry_;
  std::string connector_id_;
};

}  // namespace loom::corvane::tools
