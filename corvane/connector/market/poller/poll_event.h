#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/json/json.h"
#include "corvane/connector/market/poller/poll_state.h"
#include "corvane/connector/market/projections.h"

namespace loom::corvane::connector::market {

struct MarketEventType {
  static constexpr auto kNew = "market.new";
  static constexpr auto kResolve = "market.resolve";
  static constexpr auto kPriceMove = "price.move";
};

inline constexpr auto kMarketEventSource = "polymarket";
inline constexpr size_t kMaxSourceEventIdBytes = 128;

struct PollEvent {
  std::string event_type;  // A MarketEventType.
  std::string source_event_id;
  std::string title;
  std::string content;
  std::string priority;
  JsonMap raw;
};
JSON_FIELDS(PollEvent, event_type, source_event_id, title, content, priority, raw);

// Makes a fact the id of one project's event, since the same fact may reach several projects. One
// that would be too long is hashed.
std::string MarketIDKey(uint64_t project_id, std::string_view fact);

// The market's own question, or else the event's title.
const std::string& QuestionOf(const CatalogEvent& event, const Market& market);
// As prices are remembered and shown.
std::string PriceText(double price);

// These leave the bare fact in `source_event_id`.
PollEvent BuildMarketNewEvent(const CatalogEvent& event, const Market& market, Time now);
PollEvent BuildResolveEvent(const ResolutionRow& row, std::string_view label, Time now);
// Nothing for a move below the threshold, which is relative unless `base` is 0.
std::optional<PollEvent> BuildPriceMove(const WatchItem& item, double base, double price,
                                        double threshold, Time now);

}  // namespace loom::corvane::connector::market
