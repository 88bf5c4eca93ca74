#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

// What the engine keeps of the service's answers. Projecting never fails: whatever is missing or of
// an unexpected kind becomes empty. Members of type Json are passed on as they came.

namespace loom::corvane::connector::market {

using TextList = std::optional<std::vector<std::string>>;

struct Market {
  static Market Project(const Json& source);

  std::string id;
  std::string slug;
  std::string question;
  std::string group_item_title;
  std::string condition_id;
  Json closed;
  Json active;
  Json accepting_orders;
  std::string end_date;
  TextList outcomes;  // The next two lists follow its order.
  TextList outcome_prices;
  TextList token_ids;
  double last_trade_price = 0;
  double best_bid = 0;
  double best_ask = 0;
  std::string uma_resolution_status;
  double volume = 0;
  double liquidity = 0;
};
JSON_FIELDS(Market, id, slug, question, group_item_title, condition_id, closed, active,
            accepting_orders, end_date, outcomes, outcome_prices, token_ids, last_trade_price,
            best_bid, best_ask, uma_resolution_status, volume, liquidity);

// A happening in the world, with the markets that bet on it.
struct CatalogEvent {
  static CatalogEvent Project(const Json& source);

  std::string id;
  std::string slug;
  std::string title;
  Json closed;
  Json active;
  std::string end_date;
  double volume = 0;
  TextList tags;
  std::vector<Market> markets;
};
JSON_FIELDS(CatalogEvent, id, slug, title, closed, active, end_date, volume, tags, markets);

struct ResolutionRow {
  static ResolutionRow Project(const Json& source);

  std::string condition_id;
  std::string question_id;
  std::string status;
  bool resolved = false;
  Json payouts;  // The service may leave them out even of a resolved row.
  bool payouts_present = false;
  std::string settle_price;
  std::string proposed_price;
  std::string reproposed_price;
  std::string market_type;
  std::string log_index;
  std::string resolved_at;
  std::string transaction_hash;
  std::string resolution_source;
  Json was_disputed;
  Json extended_review;
  std::string event_id;
};
JSON_FIELDS(ResolutionRow, condition_id, question_id, status, resolved, payouts, payouts_present,
            settle_price, proposed_price, reproposed_price, market_type, log_index, resolved_at,
            transaction_hash, resolution_source, was_disputed, extended_review, event_id);

// The service quotes some numbers and not others. What is no number gives 0.
double NumberOf(const Json& value);

}  // namespace loom::corvane::connector::market
