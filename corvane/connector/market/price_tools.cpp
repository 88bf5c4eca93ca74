// The tools that read the order books and prices of one token.
#include <algorithm>
#include <functional>
#include <ranges>

#include "base/core/number.h"
#include "corvane/connector/market/identifiers.h"
#include "corvane/connector/market/projections.h"
#include "corvane/connector/market/read_tools.h"
#include "corvane/connector/market/shorten.h"

namespace loom::corvane::connector::market {
namespace {

// A longer side is cut to its five best levels; the best prices are still taken from the whole
// side.
constexpr size_t kShownLevels = 5;
constexpr int64_t kDefaultFidelityMinutes = 60;
constexpr int64_t kMaxFidelityMinutes = 1440;

using Levels = std::vector<JsonMap>;

struct BookAnswer {
  std::string asset_id;
  std::string market;
  std::string timestamp;
  Levels bids;
  Levels asks;
};
JSON_FIELDS(BookAnswer, asset_id, market, timestamp, bids, asks);

struct PriceAnswer {
  std::string price;
};
JSON_FIELDS(PriceAnswer, price);

// The service's keys are "t" and "p"; GetPricesHistory gives them out again as "ts" and "price".
struct PricePoint {
  int64_t unix_seconds = 0;
  double price = 0;
};
JSON_FIELDS(PricePoint, JSON_KEY(unix_seconds, "t"), JSON_KEY(price, "p"));

struct HistoryAnswer {
  std::vector<PricePoint> history;
};
JSON_FIELDS(HistoryAnswer, history);

// Surrounding blanks are already gone, so a parameter of blanks alone counts as missing. A refused
// token is cut to 48 characters in the message, which keeps a huge input from flooding it.
Result<std::string> TokenIdParam(const ToolCall& call) {
  std::string token = call.Text("token_id");
  if (token.empty()) return Error("缺少必填参数 token_id");
  if (IsTokenId(token)) return token;
  return Errorf(
      "非法 token_id {}：必须是 ≤{} 位十进制数字（CLOB token id 实测 77~78 位），不接受其它字符",
      QuoteShort(token, 48), kMaxTokenIdDigits);
}

double PriceOf(const JsonMap& level) {
  const auto price = level.find("price");
  return price == level.end() ? 0 : NumberOf(price->second);
}

double BestPrice(const Levels& levels, auto better) {
  double best = 0;
  for (const JsonMap& level : levels) {
    if (const double price = PriceOf(level); best == 0 || better(price, best)) best = price;
  }
  return best;
}

// A side that is short enough keeps the order in which it came.
Levels BestLevels(Levels levels, auto better) {
  if (levels.size() <= kShownLevels) return levels;
  // Prices are compared as numbers through PriceOf, not as JSON text, and equal prices keep their
  // order. The sort must come before the cut, or good levels further down would be lost.
  std::ranges::stable_sort(levels, better, PriceOf);
  levels.resize(kShownLevels);
  return levels;
}

}  // namespace

// The best prices and the listed levels are worked out separately. Since a short side is not
// sorted, the first listed level need not be the best one; read best_bid and best_ask for that.
Result<Json> GetOrderBook(const ToolCall& call) {
  const std::string token = TRY(TokenIdParam(call));
  const auto body = TRY(call.fetcher.Get(call.ctx, Api::kClob, "/book", {{"token_id", token}}));
  const auto book = TRY(json::Decode<BookAnswer>(body), "解析 book 响应失败");
  return Json{{"token_id", book.asset_id},
              {"condition_id", book.market},
              {"best_bid", BestPrice(book.bids, std::greater())},
              {"best_ask", BestPrice(book.asks, std::less())},
              {"bid_levels", BestLevels(book.bids, std::greater())},
              {"ask_levels", BestLevels(book.asks, std::less())},
              {"book_ts", book.timestamp}};
}

Result<Json> GetPrice(const ToolCall& call) {
  const std::string token = TRY(TokenIdParam(call));
  // Upper-casing first lets "buy" pass as BUY, and the query then carries the upper-case form.
  const std::string side = ToUpper(call.Text("side"));
  if (!IsOneOf(side, {BookSide::kBid, BookSide::kAsk})) {
    return Errorf("side 只允许 BUY 或 SELL（当前 {}）", QuoteShort(side, 16));
  }
  const http::Query query{{"token_id", token}, {"side", side}};
  const std::string body = TRY(call.fetcher.Get(call.ctx, Api::kClob, "/price", query));
  const auto answer =
      TRY_OR(json::Decode<PriceAnswer>(body),
             Errorf("解析 price 响应失败: {}（body={}）", error, Shorten(body, 120)));
  // Unlike NumberOf, this refuses text that is no number, because a 0 here would read as a real
  // price.
  const auto price = ParseFloat(answer.price);
  if (!price) return Errorf("price 字段非数字: {}", Quote(answer.price));
  return Json{{"token_id", token}, {"side", side}, {"price", *price}};
}

Result<Json> GetPricesHistory(const ToolCall& call) {
  const std::string token = TRY(TokenIdParam(call));
  const std::string interval = FirstNonEmpty({call.Text("interval"), "1d"});
  if (!IsOneOf(interval, kHistoryIntervals)) {
    return Errorf("interval 非法 {}：允许 {}", QuoteShort(interval, 16),
                  Join(kHistoryIntervals, "/"));
  }
  // A missing, unreadable, zero or negative value gives the default, and a large one is lowered
  // without an error: 0 becomes 60, 30 stays 30 and 5000 becomes 1440. The answer reports the
  // value used as fidelity_min.
  const int64_t asked = call.params["fidelity"].LenientInt().value_or(0);
  const int64_t fidelity =
      asked > 0 ? std::min(asked, kMaxFidelityMinutes) : kDefaultFidelityMinutes;

  // This endpoint takes the token under the name "market", where the other two take "token_id".
  const http::Query query{
      {"market", token}, {"interval", interval}, {"fidelity", std::to_string(fidelity)}};
  const std::string body = TRY(call.fetcher.Get(call.ctx, Api::kClob, "/prices-history", query));
  const auto answer = TRY(json::Decode<HistoryAnswer>(body), "解析 prices-history 响应失败");
  // Points are dropped from the front, so the tail of the series survives: 500 points with
  // max_items 200 drop 300. The signed size lets 50 - 200 give -150, which is raised to 0 because
  // views::drop must not get a negative count.
  const int64_t surplus = std::max<int64_t>(std::ssize(answer.history) - call.max_items, 0);
  Json points = Json::Array();
  for (const PricePoint& point : answer.history | std::views::drop(surplus)) {
    points.Push({{"ts", point.unix_seconds}, {"price", point.price}});
  }
  return Json{{"token_id", token},
              {"interval", interval},
              {"fidelity_min", fidelity},
              {"points", points},
              {"count", points.size()}};
}

}  // namespace loom::corvane::connector::market
