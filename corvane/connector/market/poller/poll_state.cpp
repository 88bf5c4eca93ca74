#include "corvane/connector/market/poller/poll_state.h"

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::connector::market {
namespace {

constexpr int64_t kMaxSeenFacts = 200;

constexpr auto kCursor = "cursor";
constexpr auto kLastPoll = "last_poll";
constexpr auto kWatchList = "watchlist";
constexpr auto kSeen = "seen";

}  // namespace

std::vector<std::string> TrimSeen(std::set<std::string> facts,
                                  const std::vector<std::string>& old) {
  std::vector<std::string> kept;
  for (const std::string& fact : old) {
    if (facts.erase(fact) > 0) kept.push_back(fact);
  }
  kept.insert(kept.end(), facts.begin(), facts.end());
  if (std::ssize(kept) > kMaxSeenFacts) kept.erase(kept.begin(), kept.end() - kMaxSeenFacts);
  return kept;
}

repository::ProjectSetting PollStore::Setting(std::string_view name) const {
  return {db_, project_id_, fmt::format("marketdata:{}:{}", name, project_id_)};
}

Result<std::string> PollStore::Read(const Context& ctx, std::string_view name) const {
  const auto setting = Setting(name);
  return Trim(TRY(setting.Load(ctx), "marketdata: 读 {} 失败", setting.key()).value_or(""));
}

template <typename T>
Result<T> PollStore::ReadJson(const Context& ctx, std::string_view name,
                              std::string_view on_damage) const {
  const std::string text = TRY(Read(ctx, name));
  if (text.empty()) return T();
  const auto value = json::Decode<T>(text);
  if (!value) log::Warn(on_damage, {{"project_id", project_id_}, {"error", value.error()}});
  return value.value_or(T());
}

Result<void> PollStore::Write(const Context& ctx, std::string_view name,
                              std::string_view value) const {
  const auto setting = Setting(name);
  TRY(setting.Save(ctx, value), "marketdata: 查 {} 失败", setting.key());
  return {};
}

Result<std::optional<Time>> PollStore::LoadLastPoll(const Context& ctx) const {
  const std::string text = TRY(Read(ctx, kLastPoll));
  if (text.empty()) return std::nullopt;
  if (const auto time = Time::ParseRfc3339(text)) return *time;
  log::Warn("marketdata last_poll 时间戳无法解析，按从未轮询处理", {{"project_id", project_id_}});
  return std::nullopt;
}

Result<PollState> PollStore::Load(const Context& ctx) const {
  PollState state;
  state.cursor = TRY(Read(ctx, kCursor));
  state.watch_list = TRY(ReadJson<std::vector<WatchItem>>(
      ctx, kWatchList, "marketdata watchlist 解析失败，按空列表重启（游标保留）"));
  state.seen = TRY(ReadJson<SeenState>(
      ctx, kSeen,
      "marketdata seen 状态解析失败，重置（重复派单的屏障在 DB 唯一索引上，不在这里）"));
  return state;
}

Result<void> PollStore::Save(const Context& ctx, PollState state, Time now) const {
  if (state.watch_list.size() > kMaxWatchItems) state.watch_list.resize(kMaxWatchItems);
  // Together: a fact stored as seen by a round that then failed would never be reported.
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    const PollStore store(tx, project_id_);
    TRY(store.Write(ctx, kSeen, json::Encode(state.seen)));
    TRY(store.Write(ctx, kWatchList, json::Encode(state.watch_list)));
    if (!state.cursor.empty()) TRY(store.Write(ctx, kCursor, state.cursor));
    return store.Write(ctx, kLastPoll, now.Rfc3339());
  });
}

}  // namespace loom::corvane::connector::market
