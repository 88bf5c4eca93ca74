// The tools that read events, markets and their resolutions.
#include <algorithm>

#include "corvane/connector/market/identifiers.h"
#include "corvane/connector/market/projections.h"
#include "corvane/connector/market/read_tools.h"
#include "corvane/connector/market/shorten.h"

namespace loom::corvane::connector::market {
namespace {

// Stands in for a limit that is not positive. The connector's max_items still caps it, so with
// max_items at 10 a default page holds 10.
constexpr int64_t kDefaultLimit = 20;

using Objects = std::vector<JsonMap>;

// The envelope of one page of events. ListEvents hands next_cursor back to the caller, who can
// pass it as `cursor` in the next call.
struct EventsAnswer {
  Objects events;
  std::string next_cursor;
};
JSON_FIELDS(EventsAnswer, events, next_cursor);

// The enveloped form of a page of markets. ListMarkets also accepts a bare array, which has no
// place for a cursor.
struct MarketsAnswer {
  Objects markets;
  std::string next_cursor;
};
JSON_FIELDS(MarketsAnswer, markets, next_cursor);

struct ResolutionsAnswer {
  Objects data;
};
JSON_FIELDS(ResolutionsAnswer, data);

// Projection supplies a static Project, so a tool picks its output fields by the type that it
// names. The order and number of the objects are kept.
template <typename Projection>
Json ProjectAll(const Objects& objects) {
  Json list = Json::Array();
  for (const JsonMap& object : objects) list.Push(Projection::Project(object));
  return list;
}

Error Unreadable(std::string_view what, const Error& cause, std::string_view body) {
  return Errorf("解析 {} 响应失败: {}（body 前 200 字节={}）", what, cause, Shorten(body, 200));
}

// Case and outer blanks do not matter: " Yes " counts, "on" does not. Other text reads as no, so a
// misspelt `closed` sends closed=false instead of failing.
bool IsAffirmative(const Json& value) {
  return value.Bool() || IsOneOf(ToLower(Trim(value.String())), {"1", "true", "yes"});
}

// Builds the part of the query that both list tools share. A malformed cursor is refused here,
// before any request is made.
Result<http::Query> PageQuery(const ToolCall& call) {
  const int64_t asked = call.params["limit"].LenientInt().value_or(0);
  // An unreadable, zero or negative limit first becomes 20; the cap comes last so that it binds
  // the default too. With max_items at 50, asking for 500 gives 50, 5 gives 5 and -3 gives 20.
  const int64_t limit = std::min(asked > 0 ? asked : kDefaultLimit, call.max_items);
  http::Query query{{"closed", fmt::to_string(IsAffirmative(call.params["closed"]))},
                    {"limit", std::to_string(limit)}};
  const std::string cursor = call.Text("cursor");
  // An empty cursor passes this test, since IsCursor admits zero characters; after_cursor is then
  // left out of the query.
  if (!IsCursor(cursor)) {
    return Errorf("非法 cursor {}：只允许 [A-Za-z0-9_-.=:] 且 ≤256 字符", QuoteShort(cursor, 64));
  }
  if (!cursor.empty()) query.Set("after_cursor", cursor);
  return query;
}

// `kind` is "event" or "market".
Result<std::string> PathOfOne(const ToolCall& call, std::string_view kind) {
  // The id has precedence: once one is given, the slug is not looked at, and a malformed id is an
  // error, not a fallback to the slug. For "event", event_id 123 gives /events/123, while slug
  // some-name alone gives /events/slug/some-name.
  if (const std::string id = call.Text(fmt::format("{}_id", kind)); !id.empty()) {
    if (IsNumericId(id)) return fmt::format("/{}s/{}", kind, id);
    return Errorf("非法 {}_id {}：必须是 ≤20 位数字", kind, QuoteShort(id, 40));
  }
  const std::string slug = call.Text("slug");
  if (slug.empty()) return Errorf("get_{0} 需要 {0}_id 或 slug 之一", kind);
  if (IsSlug(slug)) return fmt::format("/{}s/slug/{}", kind, slug);
  return Errorf("非法 slug {}：只允许小写字母/数字/连字符，且不以连字符开头，≤128 字符",
                QuoteShort(slug, 64));
}

// `kind` forms the parameter name, the path, the error text and the key of the answer, so it must
// be a singular that fits them all.
template <typename Projection>
Result<Json> GetOne(const ToolCall& call, std::string_view kind) {
  const std::string path = TRY(PathOfOne(call, kind));
  const std::string body = TRY(call.fetcher.Get(call.ctx, Api::kGamma, path));
  const auto object = TRY(json::Decode<JsonMap>(body), "解析 {} 响应失败", kind);
  return Json{{kind, Projection::Project(object)}};
}

// One of the two ways to name the markets whose resolutions are wanted.
struct IdList {
  std::string_view name;  // Of one id; the parameter is its plural.
  std::string_view query_key;
  bool (*is_valid)(std::string_view);
  // Tells the caller in words what `is_valid` tests, so the two must change together.
  std::string_view rule;
};
// The order is the precedence in ResolutionQuery: when both lists are given, event_ids is ignored.
constexpr std::array kIdLists = {
    IdList{"condition_id", "condition", IsConditionId, "必须是 0x 开头的 8~128 位十六进制"},
    IdList{"event_id", "event_id", IsNumericId, "必须是数字 ID"}};

// Turns the first list that is not empty into one query parameter. A single malformed id refuses
// the whole list, so the caller does not get an answer that silently lacks a market.
Result<http::Query> ResolutionQuery(const ToolCall& call) {
  for (const IdList& list : kIdLists) {
    const std::string given = call.Text(fmt::format("{}s", list.name));
    if (given.empty()) continue;
    const auto ids = SplitTrimmed(given, ",");
    if (ids.size() > kMaxResolutionIds) {
      return Errorf("{}s 单次最多 {} 个，当前 {}", list.name, kMaxResolutionIds, ids.size());
    }
    if (const auto bad = std::ranges::find_if_not(ids, list.is_valid); bad != ids.end()) {
      return Errorf("非法 {} {}：{}", list.name, QuoteShort(*bad, 40), list.rule);
    }
    // Joined anew from the trimmed ids, so "12, 34" becomes the value 12,34. Neither form of id
    // admits a comma, which keeps the separator unambiguous.
    return http::Query{{std::string(list.query_key), Join(ids, ",")}};
  }
  return Error("get_resolution_state 需要 condition_ids 或 event_ids 之一");
}

}  // namespace

Result<Json> ListEvents(const ToolCall& call) {
  http::Query query = TRY(PageQuery(call));
  // A malformed tag is refused, not dropped, since dropping it would widen the list beyond what
  // was asked.
  if (const std::string tag = call.Text("tag_id"); !tag.empty()) {
    if (!IsNumericId(tag)) return Errorf("非法 tag_id {}：必须是数字 ID", QuoteShort(tag, 40));
    query.Set("tag_id", tag);
  }
  const std::string body = TRY(call.fetcher.Get(call.ctx, Api::kGamma, "/events/keyset", query));
  const auto page = TRY_OR(json::Decode<EventsAnswer>(body), Unreadable("events", error, body));
  return Json{{"events", ProjectAll<CatalogEvent>(page.events)},
              {"next_cursor", page.next_cursor},
              {"count", page.events.size()}};
}

Result<Json> GetEvent(const ToolCall& call) { return GetOne<CatalogEvent>(call, "event"); }

Result<Json> ListMarkets(const ToolCall& call) {
  const http::Query query = TRY(PageQuery(call));
  const std::string body = TRY(call.fetcher.Get(call.ctx, Api::kGamma, "/markets/keyset", query));
  MarketsAnswer page;
  // The envelope is tried first, a bare array second. When both fail, the message carries the
  // error of the envelope attempt.
  if (const auto decoded = json::DecodeInto(body, page); !decoded) {
    page.markets =
        TRY_OR(json::Decode<Objects>(body), Unreadable("markets", decoded.error(), body));
  }
  return Json{{"markets", ProjectAll<Market>(page.markets)},
              {"next_cursor", page.next_cursor},
              {"count", page.markets.size()}};
}

Result<Json> GetMarket(const ToolCall& call) { return GetOne<Market>(call, "market"); }

Result<Json> GetResolutionState(const ToolCall& call) {
  const http::Query query = TRY(ResolutionQuery(call));
  const std::string body = TRY(call.fetcher.Get(call.ctx, Api::kData, "/v2/resolutions", query));
  const auto answer =
      TRY_OR(json::Decode<ResolutionsAnswer>(body), Unreadable("resolutions", error, body));
  // An empty list is a successful answer; no_resolution lets the caller tell it from a failed
  // request.
  return Json{{"resolutions", ProjectAll<ResolutionRow>(answer.data)},
              {"count", answer.data.size()},
              {"no_resolution", answer.data.empty()}};
}

}  // namespace loom::corvane::connector::market
