#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "corvane/repository/project_setting.h"

namespace loom::corvane::connector::market {

inline constexpr size_t kMaxWatchItems = 20;

// A market that is watched through the token of its first outcome.
struct WatchItem {
  std::string token_id;
  std::string condition_id;
  std::string question;
  std::string outcome;
  std::string slug;
  std::string added_at;
};
JSON_FIELDS(WatchItem, token_id, condition_id, question, outcome, slug, added_at);

// It keeps repeats rare. What rules them out is the unique index of the events table.
struct SeenState {
  std::vector<std::string> events;            // The facts already reported, oldest first.
  std::map<std::string, std::string> prices;  // The last one of each token.
  int64_t rotate = 0;                         // Where in the watch list the next probing starts.
};
JSON_FIELDS(SeenState, events, prices, rotate);

// The old facts in their order, then the new ones of `facts`; of those only the latest 200.
std::vector<std::string> TrimSeen(std::set<std::string> facts, const std::vector<std::string>& old);

// What one round hands to the next.
struct PollState {
  std::string cursor;  // Of the next unread page of the catalogue.
  std::vector<WatchItem> watch_list;
  SeenState seen;
};

// Keeps a project's polling state among its settings. What is damaged is logged and read as empty.
class PollStore {
 public:
  PollStore(db::Database db, uint64_t project_id) : db_(std::move(db)), project_id_(project_id) {}

  Result<std::optional<Time>> LoadLastPoll(const Context& ctx) const;
  Result<PollState> Load(const Context& ctx) const;
  // Of a round that ran at `now`.
  Result<void> Save(const Context& ctx, PollState state, Time now) const;

 private:
  repository::ProjectSetting Setting(std::string_view name) const;
  Result<std::string> Read(const Context& ctx, std::string_view name) const;
  template <typename T>
  Result<T> ReadJson(const Context& ctx, std::string_view name, std::string_view on_damage) const;
  Result<void> Write(const Context& ctx, std::string_view name, std::string_view value) const;

  db::Database db_;
  uint64_t project_id_;
};

}  // namespace loom::corvane::connector::market
