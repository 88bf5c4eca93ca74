// A request body is bound as `Request::Bind` binds it: decoded into a typed struct, checked against
// rules, and any failure worded for the user. A body that binds must encode to JSON that binds
// again to the same JSON. Any text that parses as a Json value must encode to a text that parses
// to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/time.h"
#include "base/http/bind_message.h"
#include "base/http/rules.h"
#include "base/json/json.h"

namespace {

using namespace loom;

struct Item {
  std::string name;
  uint32_t count = 0;
  std::optional<double> weight;
};
JSON_FIELDS(Item, name, count, weight);

struct Body {
  std::string title;
  std::optional<std::string> note;
  int64_t amount = 0;
  int32_t level = 0;
  uint64_t round_id = 0;
  double ratio = 0;
  bool enabled = false;
  std::vector<std::string> tags;
  std::map<std::string, int64_t> limits;
  std::vector<Item> items;
  std::optional<Item> main;
  Json extra;
  RawJson raw;
  std::optional<Time> due;
  std::string email;
  std::string url;
  std::string id;
  std::string role;
};
JSON_FIELDS(Body, title, note, amount, level, round_id, ratio, enabled, tags, limits, items, main,
            extra, raw, due, email, url, id, role);

constexpr http::FieldLabel kLabels[] = {{"title", "标题"}, {"round_id", "轮次"}};

std::vector<http::Violation> Check(const Body& body) {
  using namespace loom::http;
  Validator validator(json::SchemaOf<Body>(), &body);
  Required(&Body::title, &Body::note)(body, validator);
  Max(&Body::title, 64)(body, validator);
  Min(&Body::amount, 1)(body, validator);
  Gte(&Body::level, 0)(body, validator);
  Lte(&Body::ratio, 1)(body, validator);
  Len(&Body::tags, 3)(body, validator);
  IfGiven(Email(&Body::email), AbsoluteUrl(&Body::url), Uuid(&Body::id),
          OneOf(&Body::role, "admin member"), Alphanum(&Body::title))(body, validator);
  return validator.violations();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = Json::Parse(text)) {
    const std::string encoded = value->Encode();
    const auto again = Json::Parse(encoded);
    if (!again || again->Encode() != encoded) std::abort();
  }

  Body body;
  if (const auto problem = json::DecodeText(text, json::kCodec<Body>, &body)) {
    if (http::BindErrorMessage(kLabels, *problem).empty()) std::abort();
    return 0;
  }
  if (const auto violations = Check(body); !violations.empty()) {
    if (http::BindErrorMessage(kLabels, violations).empty()) std::abort();
  }
  const std::string encoded = json::Encode(Json(body));
  Body again;
  if (json::DecodeText(encoded, json::kCodec<Body>, &again)) std::abort();
  if (json::Encode(Json(again)) != encoded) std::abort();
  return 0;
}
