/*
 * Turns the service's loosely typed JSON into the fixed structs of the header. Small helpers
 * absorb the variation, such as numbers sent as text or lists packed into strings, and the Project
 * functions apply one of them to each member that is not passed on as Json. An event projects its
 * nested markets through Market::Project. Nothing here keeps state or reports an error, so callers
 * must read empty values as "not given".
 */
#include "corvane/connector/market/projections.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "corvane/connector/market/identifiers.h"

namespace loom::corvane::connector::market {
namespace {

// An id may come as a number or as text; both end up as text, so callers can compare and print
// them alike.
std::string TextOf(const Json& value) {
  return value.IsNumber() ? FormatDecimal(value.Double()) : value.LenientString();
}

// The catalogue sends such lists as JSON inside a string.
TextList TextsOf(const Json& value) {
  // The string "[\"Yes\",\"No\"]" and the plain array give the same two texts. A string that does
  // not parse becomes null and so ends as nullopt, which stays distinct from an empty list.
  const Json list = value.IsString() ? Json::ParseOrNull(value.String()) : value;
  if (!list.IsArray()) return std::nullopt;
  std::vector<std::string> texts;
  // Empty items are kept, because the lists of a market are matched by position and a skipped item
  // would shift the rest.
  for (const Json& item : list.items()) texts.push_back(TextOf(item));
  return texts;
}

TextList LabelsOf(const Json& tags) {
  if (!tags.IsArray()) return std::nullopt;
  std::vector<std::string> labels;
  for (const Json& tag : tags.items()) {
    // Labels stand alone, so a tag without one can be left out here.
    if (std::string label = TextOf(tag["label"]); !label.empty()) labels.push_back(label);
  }
  return labels;
}

}  // namespace

double NumberOf(const Json& value) { return value.LenientDouble().value_or(0); }

Market Market::Project(const Json& source) {
  return {.id = TextOf(source["id"]),
          .slug = TextOf(source["slug"]),
          .question = TextOf(source["question"]),
          .group_item_title = TextOf(source["groupItemTitle"]),
          .condition_id = TextOf(source["conditionId"]),
          .closed = source["closed"],
          .active = source["active"],
          .accepting_orders = source["acceptingOrders"],
          .end_date = TextOf(source["endDate"]),
          .outcomes = TextsOf(source["outcomes"]),
          .outcome_prices = TextsOf(source["outcomePrices"]),
          .token_ids = TextsOf(source["clobTokenIds"]),
          .last_trade_price = NumberOf(source["lastTradePrice"]),
          .best_bid = NumberOf(source["bestBid"]),
          .best_ask = NumberOf(source["bestAsk"]),
          .uma_resolution_status = TextOf(source["umaResolutionStatus"]),
          .volume = NumberOf(source["volume"]),
          .liquidity = NumberOf(source["liquidity"])};
}

CatalogEvent CatalogEvent::Project(const Json& source) {
  CatalogEvent event{.id = TextOf(source["id"]),
                     .slug = TextOf(source["slug"]),
                     .title = TextOf(source["title"]),
                     .closed = source["closed"],
                     .active = source["active"],
                     .end_date = TextOf(source["endDate"]),
                     .volume = NumberOf(source["volume"]),
                     .tags = LabelsOf(source["tags"])};
  // An entry that is no object is skipped; projecting it would add a market with blank members.
  for (const Json& market : source["markets"].items()) {
    if (market.IsObject()) event.markets.push_back(Market::Project(market));
  }
  return event;
}

// A status outside the known set is reported as "unknown". An empty payouts array still counts as
// present, since the test is for null. The resolved_at member falls back to the time of the last
// update, so a filled one does not prove that the row is resolved; the resolved flag tells that.
ResolutionRow ResolutionRow::Project(const Json& source) {
  const std::string status = TextOf(source["status"]);
  return {.condition_id = TextOf(source["condition_id"]),
          .question_id = TextOf(source["question_id"]),
          .status = IsResolutionStatus(status) ? status : "unknown",
          .resolved = status == "resolved",
          .payouts = source["payouts"],
          .payouts_present = !source["payouts"].IsNull(),
          .settle_price = TextOf(source["price"]),
          .proposed_price = TextOf(source["proposed_price"]),
          .reproposed_price = TextOf(source["reproposed_price"]),
          .market_type = TextOf(source["market_type"]),
          .log_index = TextOf(source["log_index"]),
          .resolved_at = FirstNonEmpty(
              {TextOf(source["resolved_at"]), TextOf(source["last_update_timestamp"])}),
          .transaction_hash = TextOf(source["transaction_hash"]),
          .resolution_source = TextOf(source["resolution_source"]),
          .was_disputed = source["was_disputed"],
          .extended_review = source["extended_review"],
          .event_id = TextOf(source["event_id"])};
}

}  // namespace loom::corvane::connector::market
