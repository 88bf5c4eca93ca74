#include "corvane/connector/market/poller/poll_round.h"

#include <algorithm>

#include "base/core/number.h"
#include "corvane/connector/market/identifiers.h"
#include "corvane/connector/market/read_tools.h"
#include "corvane/connector/market/shorten.h"

namespace loom::corvane::connector::market {
namespace {

constexpr int kMaxPages = 2;
constexpr int64_t kCallBudget = 24;
constexpr size_t kMaxSkipNotes = 5;

std::string FirstOf(const TextList& list) { return list && !list->empty() ? list->front() : ""; }

}  // namespace

PollRound::PollRound(Plan plan, Caller caller, PollState& state)
    : plan_(plan),
      caller_(std::move(caller)),
      state_(state),
      facts_(state.seen.events.begin(), state.seen.events.end()),
      report_{.project_id = plan.project_id, .due = true, .cursor_before = state.cursor} {
  facts_.erase("");
}

Result<PollOutcome> PollRound::Run() && {
  TRY(Discover());
  TRY(CheckResolutions());
  ProbePrices();
  Conclude();
  return PollOutcome{std::move(events_), std::move(report_)};
}

Result<ExecuteResult> PollRound::Call(std::string_view tool, Json params) {
  ++calls_;
  return caller_(tool, std::move(params));
}

Result<void> PollRound::Discover() {
  std::string cursor = state_.cursor;
  for (int page = 1; page <= kMaxPages; ++page) {
    Json params{{"closed", false}, {"limit", plan_.page_size}};
    if (!cursor.empty()) params.Set("cursor", cursor);
    const auto result = Call(kListEvents, std::move(params));
    if (!result) {
      report_.degraded.push_back(fmt::format("discovery 第 {} 页失败：{}", page, result.error()));
      break;
    }
    if (!result->done()) return Errorf("marketdata discovery 失败：{}", result->error);

    const auto events = TRY(json::Decode<std::vector<CatalogEvent>>(result->output["events"]));
    ++report_.discovery_calls;
    report_.seen += std::ssize(events);
    for (const CatalogEvent& event : events) Absorb(event);

    const std::string next = Trim(result->output["next_cursor"].String());
    if (events.empty() || next.empty() || next == cursor) break;
    report_.cursor_after = cursor = next;
  }
  return {};
}

void PollRound::Absorb(const CatalogEvent& event) {
  const std::string key = FirstNonEmpty({Trim(event.slug), Trim(event.id)});
  if (key.empty() || !Learn(key)) return;
  for (const Market& market : event.markets) {
    if (IsBlank(market.condition_id)) continue;
    PollEvent found = BuildMarketNewEvent(event, market, plan_.now);
    if (!Learn(found.source_event_id)) continue;
    events_.push_back(std::move(found));
    ++report_.new_events;
    if (state_.watch_list.size() >= kMaxWatchItems) return;
    Watch(event, key, market);
  }
}

void PollRound::Watch(const CatalogEvent& event, const std::string& event_key,
                      const Market& market) {
  WatchItem item{.token_id = FirstOf(market.token_ids),
                 .condition_id = Trim(market.condition_id),
                 .question = QuestionOf(event, market),
                 .outcome = FirstOf(market.outcomes),
                 .slug = IsBlank(market.slug) ? event_key : market.slug,
                 .added_at = plan_.now.Rfc3339()};
  if (!IsTokenId(item.token_id) || !IsConditionId(item.condition_id)) {
    ++report_.watch_skipped;
  } else if (std::ranges::count(state_.watch_list, item.token_id, &WatchItem::token_id) == 0) {
    state_.watch_list.push_back(std::move(item));
    ++report_.watch_added;
  }
}

std::vector<std::string> PollRound::WatchedConditions() {
  std::vector<std::string> conditions;
  std::set<std::string> met;
  for (const WatchItem& item : state_.watch_list) {
    if (conditions.size() == kMaxResolutionIds) break;
    if (item.condition_id.empty() || !met.insert(item.condition_id).second) continue;
    if (IsConditionId(item.condition_id)) {
      conditions.push_back(item.condition_id);
    } else {
      ++report_.watch_skipped;
    }
  }
  return conditions;
}

Result<void> PollRound::CheckResolutions() {
  const auto conditions = WatchedConditions();
  if (conditions.empty()) return {};
  const auto result = Call(kGetResolutionState, {{"condition_ids", Join(conditions, ",")}});
  if (!result) {
    report_.degraded.push_back(fmt::format("结算态查询失败：{}", result.error()));
    return {};
  }
  if (!result->done()) return Errorf("marketdata 结算态查询失败：{}", result->error);

  report_.resolution_call = true;
  const auto rows = TRY(json::Decode<std::vector<ResolutionRow>>(result->output["resolutions"]));
  for (const ResolutionRow& row : rows) {
    const std::string condition = Trim(row.condition_id);
    if (condition.empty() || !row.resolved) continue;
    const auto item = std::ranges::find(state_.watch_list, condition, &WatchItem::condition_id);
    const bool named = item != state_.watch_list.end() && !IsBlank(item->question);
    PollEvent found = BuildResolveEvent(row, named ? item->question : condition, plan_.now);
    if (Learn(found.source_event_id)) events_.push_back(std::move(found));
  }
  return {};
}

void PollRound::ProbePrices() {
  const int64_t watched = std::ssize(state_.watch_list);
  const int64_t probes = std::min(watched, kCallBudget - calls_);
  if (probes == 0) return;
  int64_t& rotate = state_.seen.rotate;
  if (rotate < 0 || rotate >= watched) rotate = 0;

  for (int64_t i = 0; i < probes; ++i, rotate = (rotate + 1) % watched) {
    const WatchItem& item = state_.watch_list[static_cast<size_t>(rotate)];
    if (const auto price = Probe(item)) {
      NotePrice(item, *price);
    } else {
      ++report_.price_skipped;
      auto& notes = report_.skipped_notes;
      if (notes.size() < kMaxSkipNotes) notes.push_back(price.error().text());
    }
  }
}

Result<double> PollRound::Probe(const WatchItem& item) {
  const std::string token = Shorten(item.token_id, 12);
  const auto result =
      TRY_OR(Call(kGetPrice, {{"token_id", item.token_id}, {"side", BookSide::kAsk}}),
             Errorf("价位查询异常 token={}：{}", token, error));
  if (!result.done()) return Errorf("价位查询被拒 token={}：{}", token, Shorten(result.error, 120));
  const Json& value = result.output["price"];
  if (const double price = value.Double(-1); price >= 0 && price <= 1) return price;
  return Errorf("价位形态异常 token={} 值={}", token, value);
}

void PollRound::NotePrice(const WatchItem& item, double price) {
  ++report_.price_calls;
  const auto base = ParseFloat(std::exchange(state_.seen.prices[item.token_id], PriceText(price)));
  if (!base || *base < 0) return;
  if (auto move = BuildPriceMove(item, *base, price, plan_.price_move_threshold, plan_.now)) {
    events_.push_back(std::move(*move));
  }
}

void PollRound::Conclude() {
  for (PollEvent& event : events_) {
    event.source_event_id = MarketIDKey(plan_.project_id, event.source_event_id);
  }
  report_.events_emitted = std::ssize(events_);
  report_.watch_total = std::ssize(state_.watch_list);
  state_.seen.events = TrimSeen(std::move(facts_), state_.seen.events);
  if (!report_.degraded.empty()) {
    report_.reason = fmt::format(
        "本轮有 {} 项降级，游标不推进（保持 {}），下一轮重跑同一页；重复派单由 events 的 (source,source_event_id) 唯一索引吃掉",
        report_.degraded.size(), Quote(report_.cursor_before));
  } else if (!report_.cursor_after.empty()) {
    state_.cursor = report_.cursor_after;
  }
}

}  // namespace loom::corvane::connector::market
