/*
 * Builds the events that a polling round can emit: a new market, a settlement and a price move.
 * The builders do no input or output and take the time as an argument, so equal input gives equal
 * events. Each sets a source_event_id that names the fact and not the observation, so that seeing
 * a fact again yields the same id. Those ids hold no project; MarketIDKey adds it and keeps the
 * key within the length limit.
 */
#include "corvane/connector/market/poller/poll_event.h"

#include <cmath>

#include "base/core/number.h"
#include "base/crypto/digest.h"
#include "corvane/connector/market/shorten.h"
#include "corvane/model/event.h"

namespace loom::corvane::connector::market {
namespace {

using model::EventPriority;

constexpr size_t kHashedKeyDigits = 40;
// The moves of one token within such a stretch are one fact.
constexpr int64_t kMoveBucketSeconds = 300;

}  // namespace

// For project 7, the fact 0xabc:new gives 7:0xabc:new. A key over the limit becomes 7:s and 40 hex
// digits of the SHA-256 of the full key, at most 62 bytes in all. The project stays readable in
// front, and the same fact still gives the same key.
std::string MarketIDKey(uint64_t project_id, std::string_view fact) {
  std::string key = fmt::format("{}:{}", project_id, Trim(fact));
  if (key.size() <= kMaxSourceEventIdBytes) return key;
  return fmt::format("{}:s{}", project_id, crypto::Sha256Hex(key).substr(0, kHashedKeyDigits));
}

// Returns a reference into one of its arguments, so both must outlive the result.
const std::string& QuestionOf(const CatalogEvent& event, const Market& market) {
  return IsBlank(market.question) ? event.title : market.question;
}

// Four fixed decimals, so 0.5 becomes "0.5000" and equal prices give equal text.
std::string PriceText(double price) { return fmt::format("{:.4f}", price); }

PollEvent BuildMarketNewEvent(const CatalogEvent& event, const Market& market, Time now) {
  const std::string& question = QuestionOf(event, market);
  const std::string condition = Trim(market.condition_id);
  const std::string event_slug = Trim(event.slug);
  // Absent prices become an empty list for the title alone; `raw` below keeps the optional, so
  // absence is still visible there.
  const auto prices = market.outcome_prices.value_or(std::vector<std::string>());
  return {
      .event_type = MarketEventType::kNew,
      .source_event_id = condition + ":new",
      .title = fmt::format("[market.new] {} ｜ {}", Shorten(question, 120), Join(prices, "/")),
      .content = fmt::format(
          "Polymarket 新市场：{}（condition_id={} event_slug={} market_slug={} 结算日={} 观察于={}）",
          question, condition, event_slug, market.slug, market.end_date, now.Rfc3339()),
      .priority = EventPriority::kNormal,
      .raw = {{"condition_id", condition},
              {"token_ids", market.token_ids},
              {"outcomes", market.outcomes},
              {"outcome_prices", market.outcome_prices},
              {"end_date", market.end_date},
              {"volume", market.volume},
              {"liquidity", market.liquidity},
              {"event_slug", event_slug},
              {"market_slug", market.slug},
              {"source", kMarketEventSource}},
  };
}

// Absent payouts are not the same as payouts of zero. The event therefore carries payouts_present,
// and the text gains a warning, so that a reader does not book a profit or loss from a missing
// value.
PollEvent BuildResolveEvent(const ResolutionRow& row, std::string_view label, Time now) {
  const std::string condition = Trim(row.condition_id);
  const std::string shown = Shorten(label, 120);
  const std::string_view warning =
      row.payouts_present
          ? ""
          : "｜⚠ payouts 缺席：不得按 0 结转 pnl，须按 transaction_hash 人工核（外部可选字段）";
  return {
      .event_type = MarketEventType::kResolve,
      .source_event_id = condition + ":resolved",
      .title = fmt::format("[market.resolve] {}", shown),
      .content =
          fmt::format("Polymarket 已结算：{}｜payouts={}｜settle_price={}｜tx={}｜结算时间={}{}",
                      shown, row.payouts.Sorted(), row.settle_price,
                      Shorten(row.transaction_hash, 20), row.resolved_at, warning),
      .priority = EventPriority::kImportant,
      .raw = {{"condition_id", condition},
              {"status", row.status},
              {"payouts", row.payouts},
              {"payouts_present", row.payouts_present},
              {"settle_price", row.settle_price},
              {"transaction_hash", row.transaction_hash},
              {"log_index", row.log_index},
              {"resolved_at", row.resolved_at},
              {"resolution_source", row.resolution_source},
              {"was_disputed", row.was_disputed},
              {"observed_at", now.Rfc3339()},
              {"source", kMarketEventSource}},
  };
}

std::optional<PollEvent> BuildPriceMove(const WatchItem& item, double base, double price,
                                        double threshold, Time now) {
  // A base of zero allows no division, so the new price itself is the measure. With a threshold of
  // 0.05, 0.40 to 0.43 is a relative move of 0.075 and gives an event, while 0.40 to 0.41 is 0.025
  // and gives none. From 0, a price of 0.06 gives an event and 0.03 does not.
  const bool relative = base > 0;
  const double delta = relative ? (price - base) / base : price;
  // The absolute value lets a fall count like a rise, and a move equal to the threshold is
  // reported.
  if (std::abs(delta) < threshold) return std::nullopt;

  // Integer division groups the seconds into fixed stretches: 1000 and 1199 both give bucket 3,
  // and 1200 gives 4. Two moves of a token in one bucket share an id, even in opposite directions,
  // while moves a second apart across a boundary do not.
  const int64_t bucket = now.Unix() / kMoveBucketSeconds;
  const std::string move = relative ? fmt::format("相对 {:+.1f}%", 100 * delta)
                                    : fmt::format("绝对 +{:.4f}（基准为 0）", price);
  return PollEvent{
      .event_type = MarketEventType::kPriceMove,
      .source_event_id = fmt::format("{}:{}", item.token_id, bucket),
      .title = fmt::format("[price.move] {} {} {:.4f}→{:.4f}（{}）", Shorten(item.question, 80),
                           item.outcome, base, price, move),
      .content = fmt::format(
          "Polymarket 价位移动：{}（outcome={} token={}）由 {} 变为 {}，阈值 {}（{}口径）；关注列表见 marketdata:watchlist:{}",
          Shorten(item.question, 100), item.outcome, Shorten(item.token_id, 16), PriceText(base),
          PriceText(price), FormatFloat(threshold), relative ? "相对" : "绝对", item.slug),
      .priority = EventPriority::kNormal,
      .raw = {{"condition_id", item.condition_id},
              {"token_id", item.token_id},
              {"outcome", item.outcome},
              {"prev", PriceText(base)},
              {"now", PriceText(price)},
              {"move_pct", RoundTo(100 * delta, 4)},
              {"move_basis", relative ? "relative" : "absolute"},
              {"bucket", bucket},
              {"bucket_sec", kMoveBucketSeconds},
              {"source", kMarketEventSource}},
  };
}

}  // namespace loom::corvane::connector::market
