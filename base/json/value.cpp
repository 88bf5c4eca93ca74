/*
 * Holds, looks up, edits, sorts and compares a JSON value in memory; its kind is simply whichever
 * alternative the variant holds. items() and members() give spans that are empty for other kinds,
 * and lookup, size, sorting and comparison rest on those spans, so a value of the wrong kind reads
 * as an empty one. Set and Push instead turn such a value into an empty container before they add
 * to it. Embedded raw text stays opaque here, except to Equals, which parses it.
 */
#include "base/json/value.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "base/json/convert.h"
#include "base/json/raw.h"

namespace loom {
namespace {

// One immutable null for the whole program, so that a failed lookup can return a reference that
// outlives the call and can be indexed again.
const Json& Null() {
  static const Json null;
  return null;
}

bool KeyBefore(const Json::Member& left, const Json::Member& right) { return left.key < right.key; }

// At least one of the two loops is empty, since a value is an object or an array but not both; for
// scalars and raw text both are, which ends the recursion.
void SortKeys(Json& value) {
  std::ranges::sort(value.members(), KeyBefore);
  for (Json::Member& member : value.members()) SortKeys(member.value);
  for (Json& item : value.items()) SortKeys(item);
}

// 1.0 and 1 differ as text but agree in all three readings. 9007199254740993 and 9007199254740992
// share a double, and Int tells them apart.
bool SameNumber(const Json& left, const Json& right) {
  if (left.NumberText() == right.NumberText()) return true;
  // Two 64-bit integers may differ and still round to one double.
  return left.Double() == right.Double() && left.Int() == right.Int() &&
         left.Uint() == right.Uint();
}

// With equal sizes, finding each left member on the right is enough only because the keys within
// an object differ.
bool SameMembers(const Json& left, const Json& right) {
  return left.size() == right.size() &&
         std::ranges::all_of(left.members(), [&right](const Json::Member& member) {
           const Json* other = right.Find(member.key);
           return other != nullptr && *other == member.value;
         });
}

// The elements of the alternative std::vector<T>, if the variant holds it.
template <typename T, typename Variant>
std::span<T> Elements(Variant& variant) {
  // T may be const Json, but the variant holds std::vector<Json>, so const is stripped for the
  // query; the span gets its constness back from Variant.
  auto* elements = std::get_if<std::vector<std::remove_const_t<T>>>(&variant);
  return elements != nullptr ? std::span<T>(*elements) : std::span<T>();
}

}  // namespace

Json::Json() = default;
Json::Json(std::nullptr_t) {}
Json::Json(const char* text) : value_(std::string(text)) {}
Json::Json(std::string_view text) : value_(std::string(text)) {}
Json::Json(std::string text) : value_(std::move(text)) {}
Json::Json(std::vector<Json> items) : value_(std::move(items)) {}

Json::Json(const RawJson& raw) {
  // An empty RawJson leaves the value null, which keeps the rule that a Raw holds a text. Copies
  // of this value then share that text.
  if (!raw.empty()) value_ = Raw{std::make_shared<const std::string>(raw.text())};
}

Json::Json(RawJson&& raw) {
  if (!raw.empty()) value_ = Raw{std::make_shared<const std::string>(std::move(raw).Take())};
}

// The text is not parsed here, so the caller answers for its being one complete document.
Json Json::Encoded(std::shared_ptr<const std::string> text) {
  Json value;
  if (text != nullptr && !text->empty()) value.value_ = Raw{std::move(text)};
  return value;
}

Json::Json(std::initializer_list<Entry> entries) {
  // Makes even an empty list an object. Going through Set lets a repeated key keep its first place
  // and last value: {"a",1}, {"b",2}, {"a",3} gives {"a":3,"b":2}.
  value_.emplace<std::vector<Member>>().reserve(entries.size());
  for (const Entry& entry : entries) Set(entry.key, std::move(entry.value));
}

Json::Json(const Json& other) = default;
Json::Json(Json&& other) noexcept = default;
Json::~Json() = default;

// The copy is complete before anything here is replaced, so `other` may be a part of this value.
Json& Json::operator=(const Json& other) { return *this = Json(other); }

Json& Json::operator=(Json&& other) noexcept {
  // `other` may lie inside this value, as in `reply = reply["data"]`.
  Json taken(std::move(other));
  value_ = std::move(taken.value_);
  ordinal_ = taken.ordinal_;
  return *this;
}

Json Json::Object() { return FromMembers({}); }

Json Json::Array(std::initializer_list<Json> items) { return std::vector<Json>(items); }

// Repeated keys are not looked for; Find would see only the first of them.
Json Json::FromMembers(std::vector<Member> members) {
  Json object;
  object.value_ = std::move(members);
  return object;
}

Json Json::Scalar(bool flag) {
  Json scalar;
  scalar.value_ = flag;
  return scalar;
}

Json Json::FromNumberText(std::string text) {
  Json number;
  number.value_ = Number{std::move(text)};
  return number;
}

const Json& Json::operator[](std::string_view key) const {
  const Json* member = Find(key);
  return member != nullptr ? *member : Null();
}

const Json& Json::operator[](size_t index) const {
  return index < items().size() ? items()[index] : Null();
}

const Json* Json::Find(std::string_view key) const {
  for (const Member& member : members()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

Json* Json::Find(std::string_view key) { return const_cast<Json*>(std::as_const(*this).Find(key)); }

std::span<const Json> Json::items() const { return Elements<const Json>(value_); }
std::span<Json> Json::items() { return Elements<Json>(value_); }
std::span<const Json::Member> Json::members() const { return Elements<const Member>(value_); }
std::span<Json::Member> Json::members() { return Elements<Member>(value_); }
// One of the two is 0 for any kind, so the sum is the size of whichever container is held.
size_t Json::size() const { return items().size() + members().size(); }

Json& Json::Set(std::string_view key, Json value) {
  // `value` is the call's own object, so v.Set("x", v["y"]) holds a copy before the members change
  // or move in memory.
  if (Json* existing = Find(key)) {
    *existing = std::move(value);
    return *this;
  }
  if (!IsObject()) *this = Object();
  std::get<std::vector<Member>>(value_).push_back({std::string(key), std::move(value)});
  return *this;
}

Json& Json::Merge(const Json& other) {
  // A copy, because `other` may lie inside this value.
  Json source = other;
  for (Member& member : source.members()) Set(member.key, std::move(member.value));
  return *this;
}

bool Json::Erase(std::string_view key) {
  // For anything but an object members() is empty, so the function returns before std::get, which
  // would throw.
  const auto found = std::ranges::find(members(), key, &Member::key);
  if (found == members().end()) return false;
  auto& all = std::get<std::vector<Member>>(value_);
  all.erase(all.begin() + (found - members().begin()));
  return true;
}

Json& Json::Push(Json item) {
  if (!IsArray()) *this = Array();
  std::get<std::vector<Json>>(value_).push_back(std::move(item));
  return *this;
}

Json Json::Sorted() const& {
  Json copy = *this;
  SortKeys(copy);
  return copy;
}

Json Json::Sorted() && {
  SortKeys(*this);
  return std::move(*this);
}

bool Json::Equals(const Json& other) const {
  // Raw text is parsed anew at each comparison, and text that fails to parse compares as null.
  // Swapping the sides below brings a raw right side to this line too.
  if (kind() == Kind::kRaw) return ParseOrNull(*std::get<Raw>(value_).text) == other;
  if (other.kind() == Kind::kRaw) return other.Equals(*this);
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::kBool:
      return Bool() == other.Bool();
    case Kind::kNumber:
      return SameNumber(*this, other);
    case Kind::kString:
      return std::get<std::string>(value_) == std::get<std::string>(other.value_);
    case Kind::kArray:
      return std::ranges::equal(items(), other.items());
    case Kind::kObject:
      return SameMembers(*this, other);
    default:
      return true;
  }
}

void PrintTo(const Json& value, std::ostream* out) { *out << value.Encode(); }

Json json::internal::SortedObject(std::vector<Json::Member> members) {
  if (!std::ranges::is_sorted(members, KeyBefore)) std::ranges::sort(members, KeyBefore);
  return Json::FromMembers(std::move(members));
}

Json json::Convert<Time>::Write(const Time& time) { return time.Rfc3339Nano(); }

Json TakeObject(JsonMap map) {
  std::vector<Json::Member> members;
  members.reserve(map.size());
  while (!map.empty()) {
    // A map's keys are const in place; extracting the node gives a key that can be moved from.
    // Taking the first node each time keeps the map's order.
    auto node = map.extract(map.begin());
    members.push_back({std::move(node.key()), std::move(node.mapped())});
  }
  return Json::FromMembers(std::move(members));
}

}  // namespace loom

fmt::format_context::iterator fmt::formatter<loom::Json>::format(
    const loom::Json& value, fmt::format_context& context) const {
  return fmt::formatter<fmt::string_view>::format(value.Encode(), context);
}
