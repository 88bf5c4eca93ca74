#include "corvane/tools/marketdata/candidate_event.h"

#include <algorithm>
#include <map>
#include <ranges>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/connector/market/poller/poll_event.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::tools {
namespace {

namespace market = connector::market;
using model::EventPriority;

constexpr size_t kMaxTitleChars = 240;

std::string Normalized(std::string_view word) { return ToLower(Trim(word)); }

Result<std::string> SourceOf(std::string_view event_type) {
  static const std::map<std::string, std::string> kSources = {
      {market::MarketEventType::kNew, market::kMarketEventSource},
      {market::MarketEventType::kResolve, market::kMarketEventSource},
      {market::MarketEventType::kPriceMove, market::kMarketEventSource},
      {"x.post", "x"},
      {"news.flash", "news"},
      {"signal.conflict", "signal"}};
  const auto found = kSources.find(Normalized(event_type));
  if (found != kSources.end()) return found->second;
  return Errorf("event_type={} 不在白名单内（允许：{}）", Quote(event_type),
                Join(std::views::keys(kSources), "/"));
}

bool HasProjectPrefix(std::string_view id) {
  const auto parts = SplitOnce(id, ":");
  return parts && !parts->first.empty() && std::ranges::all_of(parts->first, IsAsciiDigit);
}

Result<std::string> StampedID(const std::string& id, std::string_view project_id) {
  if (id.empty()) {
    return Error(
        "source_event_id 必填：它是 (source, source_event_id) 幂等索引的一半，缺失时轮询/重试会重复派单（应为外部稳定 ID，如 <condition_id>:new）");
  }
  if (id.size() > market::kMaxSourceEventIdBytes) {
    return Errorf("source_event_id 长度 {} 超过列上限 {}", id.size(),
                  market::kMaxSourceEventIdBytes);
  }
  const uint64_t project = TRY(ParseProjectUint(project_id), "幂等键需要数字项目域");
  if (id.starts_with(fmt::format("{}:", project))) return id;
  if (!HasProjectPrefix(id)) return market::MarketIDKey(project, id);
  return Errorf(
      "source_event_id={} 带了别的项目前缀：项目域由服务端加盖，请只提交外部事实标识（如 <condition_id>:new / <tweet_id>）",
      Quote(id));
}

std::string PriorityOf(std::string_view asked) {
  const std::string priority = Normalized(asked);
  const bool unusual =
      IsOneOf(priority, {EventPriority::kUrgent, EventPriority::kImportant, EventPriority::kLow});
  return unusual ? priority : EventPriority::kNormal;
}

}  // namespace

Result<model::Event> BuildMarketEvent(const Context& ctx, const std::string& project_id,
                                      CandidateEvent candidate) {
  model::Event event;
  event.source = TRY(SourceOf(candidate.event_type));
  event.source_event_id = TRY(StampedID(Trim(candidate.source_event_id), project_id));
  event.title = CutChars(Trim(candidate.title), kMaxTitleChars);
  if (event.title.empty()) return Error("title 必填");

  candidate.payload["injected_by"] = "tools/marketdata";
  candidate.payload["caller_agent"] = llm::RunScopeFrom(ctx).agent_id;
  event.raw_payload = json::Encode(candidate.payload);
  event.event_type = Normalized(candidate.event_type);
  event.content = Trim(candidate.content);
  event.priority = PriorityOf(candidate.priority);
  event.project_id = project_id;
  event.status = model::EventStatus::kPending;
  return event;
}

Result<uint64_t> ParseProjectUint(std::string_view project_id) {
  if (const uint64_t project = ParseUint(Trim(project_id)).value_or(0); project > 0) return project;
  return Errorf(
      "project_id={} 不是有效项目 ID（模拟盘与行情游标都必须挂在具体项目上，禁全局共享池）",
      Quote(project_id));
}

}  // namespace loom::corvane::tools
