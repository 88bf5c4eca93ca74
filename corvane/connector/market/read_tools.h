#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/text.h"
#include "corvane/connector/instance.h"
#include "corvane/connector/market/fetcher.h"

namespace loom::corvane::connector::market {

inline constexpr auto kListEvents = "list_events";
inline constexpr auto kGetPrice = "get_price";
inline constexpr auto kGetResolutionState = "get_resolution_state";

inline constexpr std::array kHistoryIntervals = {"1h", "6h", "1d", "1w", "1m", "all"};

// The side of the book that `get_price` reads.
struct BookSide {
  static constexpr auto kBid = "BUY";   // What a seller gets.
  static constexpr auto kAsk = "SELL";  // What a buyer pays.
};

// What one call of a tool works with.
struct ToolCall {
  // Trimmed; a parameter that is no string counts as absent.
  std::string Text(std::string_view name) const { return Trim(params[name].String()); }

  const Context& ctx;
  const Fetcher& fetcher;
  const Json& params;
  int64_t max_items;
};

// Each checks its parameters before anything is sent, and gives the tool's output.
Result<Json> ListEvents(const ToolCall& call);
Result<Json> GetEvent(const ToolCall& call);
Result<Json> ListMarkets(const ToolCall& call);
Result<Json> GetMarket(const ToolCall& call);
Result<Json> GetResolutionState(const ToolCall& call);
Result<Json> GetOrderBook(const ToolCall& call);
Result<Json> GetPrice(const ToolCall& call);
Result<Json> GetPricesHistory(const ToolCall& call);

struct ReadTool {
  ToolDefinition definition;
  Result<Json> (*run)(const ToolCall&);
};

const std::vector<ReadTool>& ReadTools();

}  // namespace loom::corvane::connector::market
