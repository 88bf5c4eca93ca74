/*
 * Gathers resolutions and fresh prices from the market and hands them to the ledger in a single
 * step. ResolvePaperSettlement reads the open positions, chooses the conditions to ask about and
 * lets a Valuation collect first resolutions, then marks, and finally apply both. That order
 * matters, since a position with a usable resolution needs no price. Whatever cannot be used is
 * reported with a reason instead of being estimated.
 */
#include "corvane/tools/paper/settlement.h"

#include <algorithm>
#include <set>

#include "corvane/connector/market/identifiers.h"
#include "corvane/connector/market/read_tools.h"
#include "corvane/ledger/paper/amounts.h"
#include "corvane/tools/paper/disposition.h"
#include "corvane/tools/paper/market_feed.h"

namespace loom::corvane::tools {
namespace {

using connector::market::kMaxResolutionIds;
using model::PaperPosition;

// Trimmed, without blanks and repeats.
std::vector<std::string> Distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> distinct;
  // Starting with the empty text makes blank ids look like repeats, so one test drops both.
  std::set<std::string> met{""};
  for (const std::string& id : ids) {
    if (met.insert(Trim(id)).second) distinct.push_back(Trim(id));
  }
  return distinct;
}

// Those that are named, or else the first of those that are held.
Result<std::vector<std::string>> RequestedConditions(const Json& named,
                                                     const std::vector<PaperPosition>& positions) {
  // Too many named ids are an error, so that the caller learns of it. Held ones are cut to the
  // limit instead, as nobody chose that list.
  if (!named.IsNull()) {
    auto wanted = Distinct(PaperStringList(named));
    if (wanted.size() <= kMaxResolutionIds) return wanted;
    return Errorf("condition_ids 单次最多 {} 个，当前 {}（外部 /v2/resolutions 硬上限）",
                  kMaxResolutionIds, wanted.size());
  }
  std::vector<std::string> held;
  for (const PaperPosition& position : positions) held.push_back(position.condition_id);
  held = Distinct(held);
  held.resize(std::min(held.size(), kMaxResolutionIds));
  return held;
}

// Gathers from the market what a mark needs, and notes what it had to leave out.
class Valuation {
 public:
  Valuation(const PaperCall& call, const MarketFeed& feed)
      : call_(call), feed_(feed), input_{.now = call.db.Now()} {}

  Result<void> GatherResolutions(const std::vector<std::string>& wanted) {
    // Without conditions there is nothing to ask; marks can still be refreshed.
    if (wanted.empty()) return {};
    const auto answer = TRY(feed_.FetchResolutions(wanted));
    resolution_audit_id_ = answer.audit_id;
    std::set<std::string> answered;
    for (const auto& row : answer.rows) {
      // Every row counts as an answer, even one that cannot be settled, so a condition does not
      // also appear as unanswered.
      answered.insert(Trim(row.condition_id));
      Follow(Disposition::Of(row));
    }
    for (const std::string& condition : wanted) {
      if (!answered.contains(condition)) Follow(Disposition::Unanswered(condition));
    }
    return {};
  }

  // Must run after GatherResolutions, because IsSettling looks at what that has gathered.
  void GatherMark(const PaperPosition& position) {
    const std::string& token = position.token_id;
    // Two positions in one token share one price. A token whose fetch failed has no entry here, so
    // its next position tries again and uses up another call.
    if (IsSettling(position) || token.empty() || input_.prices.contains(token)) return;
    const Json* refresh = call_.arguments.Find("refresh_marks");
    // An absent key means refresh.
    if (refresh != nullptr && !refresh->Bool()) return SkipMark(token, "refresh_marks_false");
    if (mark_calls_ >= kMarkCallBudget) return SkipMark(token, "mark_call_budget_exhausted");

    // Counted before the fetch, so failed calls and unusable prices use up the budget as well.
    ++mark_calls_;
    const auto trace =
        fmt::format("mark:{}:{}:{}", call_.project, position.id, input_.now.UnixNano());
    // The bid is what a holder could sell at now, so it is the side that values a position.
    const auto price = feed_.FetchCounterPrice(token, connector::market::BookSide::kBid, trace);
    if (!price) return SkipMark(token, "get_price_failed", {{"detail", price.error().text()}});
    if (!paper::PaperPriceSane(price->value)) {
      return SkipMark(token, "price_not_sane", {{"price", price->value}});
    }
    input_.prices[token] = price->value;
  }

  // Until this point the ledger has received neither prices nor resolutions, so an error while
  // resolutions are gathered ends the call before any position is marked.
  Result<Json> Apply() const {
    const auto result =
        TRY(paper::MarkToMarket(call_.ctx, call_.db, call_.project, input_), "估值/结转失败");
    return Json{
        {"marked", result.marked},
        {"settled", result.settled},
        {"skipped_already_settled", result.skipped_already_settled},
        {"skipped_no_payout", result.skipped_no_payout},
        {"cash_after", result.cash_after},
        {"equity", result.equity},
        {"realized_pnl", result.realized_pnl_total},
        {"drawdown_pct", result.drawdown_pct},
        {"circuit_broken", result.circuit_broken},
        {"drawdown_alerted", result.alerted},
        {"resolution_audit_id", resolution_audit_id_},
        {"mark_call_budget", kMarkCallBudget},
        {"mark_calls_used", mark_calls_},
        {"marks_skipped", marks_skipped_},
        {"dispositions", dispositions_},
        {"note",
         "结算只认 payouts（token_id→每份赔付）对象形态 + transaction_hash；其余一律 skip 并给原因码（宁可不动，也不猜）。本工具不建单、不建节点、不写真实账本。"}};
  }

 private:
  // Each disposition is shown in the reply, but only one that carries a resolution reaches the
  // ledger. The two parts are moved out separately.
  void Follow(Disposition disposition) {
    dispositions_.push_back(std::move(disposition.shown));
    if (disposition.resolution) input_.resolutions.push_back(std::move(*disposition.resolution));
  }

  // True only for usable resolutions. A position whose market was answered without a usable payout
  // still gets a mark.
  bool IsSettling(const PaperPosition& position) const {
    return std::ranges::count(input_.resolutions, position.condition_id,
                              &paper::PaperResolution::condition_id) > 0;
  }

  void SkipMark(const std::string& token, std::string_view reason, Json details = {}) {
    marks_skipped_.push_back(details.Set("token_id", token).Set("reason", reason));
  }

  const PaperCall& call_;
  const MarketFeed& feed_;
  // Its time is taken once, at construction, so all marks of a settlement share it, and it also
  // goes into their trace ids.
  paper::MarkInput input_;
  uint64_t resolution_audit_id_ = 0;
  int64_t mark_calls_ = 0;
  std::vector<Json> dispositions_;
  std::vector<Json> marks_skipped_;
};

}  // namespace

Result<Json> ResolvePaperSettlement(const PaperCall& call, connector::Registry& registry) {
  const auto positions = TRY(call.book().OpenPositions().Find(), "读 open 持仓失败");
  const auto wanted = TRY(RequestedConditions(call.arguments["condition_ids"], positions));
  // Looked up even when no condition is wanted, because the marks need the feed too.
  const auto feed = MarketFeed::Find(call, registry);
  if (!feed) {
    return Errorf(
        "没有 active 的 {} 连接器实例 ⇒ 取不到结算真值，本次不估值（结算只能来自 get_resolution_state，禁止用市场价猜，R5）",
        MarketFeed::kProvider);
  }
  Valuation valuation(call, *feed);
  TRY(valuation.GatherResolutions(wanted));
  for (const PaperPosition& position : positions) valuation.GatherMark(position);
  Json result = TRY(valuation.Apply());
  return result.Set("conditions_queried", wanted.size());
}

}  // namespace loom::corvane::tools
