// Text to Json values, over Boost.JSON's event parser.

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "base/core/utf8.h"
#include "base/json/decode.h"
#include "base/json/raw.h"
#include "base/json/scan.h"
#include "base/json/syntax_error.h"
#include "base/json/value.h"

namespace loom {
namespace json::internal {
namespace {

// Leaves each key once, at its first place and with its last value.
void MergeEqualKeys(std::vector<Json::Member>& members) {
  const auto key_of = [&members](size_t index) -> std::string_view { return members[index].key; };
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(order, {}, [&](size_t index) { return std::pair(key_of(index), index); });
  if (std::ranges::adjacent_find(order, {}, key_of) == order.end()) return;

  std::vector<bool> repeated(members.size());
  size_t first = order.front();
  for (const size_t index : std::span(order).subspan(1)) {
    repeated[index] = key_of(index) == key_of(first);
    if (repeated[index]) {
      members[first].value = std::move(members[index].value);
    } else {
      first = index;
    }
  }
  std::vector<Json::Member> distinct;
  for (size_t index = 0; index < members.size(); ++index) {
    if (!repeated[index]) distinct.push_back(std::move(members[index]));
  }
  members = std::move(distinct);
}

}  // namespace

// The parser's handler. Its public names are the ones that the parser calls.
class TreeBuilder {
 public:
  using Code = boost::json::error_code;
  using Piece = boost::json::string_view;

  // NOLINTBEGIN(readability-identifier-naming)
  static constexpr size_t max_object_size = SIZE_MAX;
  static constexpr size_t max_array_size = SIZE_MAX;
  static constexpr size_t max_key_size = SIZE_MAX;
  static constexpr size_t max_string_size = SIZE_MAX;

  bool on_document_begin(Code&) { return true; }
  bool on_document_end(Code&) { return true; }
  bool on_array_begin(Code&) { return Open(Json::Array()); }
  bool on_array_end(size_t, Code&) { return Close(); }
  bool on_object_begin(Code&) { return Open(Json::Object()); }
  bool on_object_end(size_t, Code&) {
    MergeEqualKeys(OpenMembers());
    return Close();
  }
  bool on_key_part(Piece piece, size_t, Code&) { return Gather(piece); }
  bool on_key(Piece last, size_t, Code&) {
    OpenMembers().push_back({TakeText(last), Json()});
    return true;
  }
  bool on_string_part(Piece piece, size_t, Code&) { return Gather(piece); }
  bool on_string(Piece last, size_t, Code&) { return AddScalar(TakeText(last)); }
  bool on_number_part(Piece piece, Code&) { return Gather(piece); }
  bool on_int64(int64_t, Piece last, Code&) { return AddNumber(last); }
  bool on_uint64(uint64_t, Piece last, Code&) { return AddNumber(last); }
  bool on_double(double, Piece last, Code&) { return AddNumber(last); }
  bool on_bool(bool flag, Code&) { return AddScalar(flag); }
  bool on_null(Code&) { return AddScalar(nullptr); }
  bool on_comment_part(Piece, Code&) { return true; }
  bool on_comment(Piece, Code&) { return true; }
  // NOLINTEND(readability-identifier-naming)

  Json TakeRoot() { return std::move(root_); }

 private:
  std::vector<Json::Member>& OpenMembers() {
    return std::get<std::vector<Json::Member>>(open_.back().value_);
  }

  bool Gather(Piece piece) {
    text_.append(piece.data(), piece.size());
    return true;
  }

  std::string TakeText(Piece last) {
    Gather(last);
    std::string text = std::exchange(text_, {});
    if (!IsValidUtf8(text)) text = RepairUtf8(text);
    return text;
  }

  bool AddNumber(Piece last) { return AddScalar(Json::FromNumberText(TakeText(last))); }

  bool AddScalar(Json value) {
    value.ordinal_ = begun_++;
    Attach(std::move(value));
    return true;
  }

  bool Open(Json container) {
    container.ordinal_ = begun_++;
    open_.push_back(std::move(container));
    return true;
  }

  bool Close() {
    Json container = std::move(open_.back());
    open_.pop_back();
    Attach(std::move(container));
    return true;
  }

  void Attach(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().IsArray()) {
      open_.back().Push(std::move(value));
    } else {
      OpenMembers().back().value = std::move(value);
    }
  }

  std::vector<Json> open_;  // The containers still being filled, outermost first.
  std::string text_;        // The pieces so far of a key, string or number.
  size_t begun_ = 0;
  Json root_;
};

}  // namespace json::internal

namespace {

Error SyntaxError(std::string_view text, size_t offset) {
  if (offset >= text.size()) return Error(json::kErrUnexpectedEnd);
  const auto byte = static_cast<unsigned char>(text[offset]);
  if (byte >= ' ' && byte <= '~') {
    return Errorf("invalid character '{}' at offset {}", text[offset], offset);
  }
  return Errorf("invalid character '\\x{:02x}' at offset {}", byte, offset);
}

Result<Json> ParseStrictly(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = json::kMaxDepth;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<json::internal::TreeBuilder> parser(options);
  boost::json::error_code code;
  const size_t used = parser.write_some(false, text.data(), text.size(), code);
  if (code == boost::json::error::too_deep) {
    return Errorf("JSON is nested deeper than {} levels", json::kMaxDepth);
  }
  if (code == boost::json::error::incomplete) return SyntaxError(text, text.size());
  if (code || used < text.size()) return SyntaxError(text, used);
  return parser.handler().TakeRoot();
}

}  // namespace

Result<Json> Json::Parse(std::string_view text) {
  Result<Json> parsed = ParseStrictly(text.empty() ? "" : text);
  if (parsed) return parsed;
  const std::string mended = json::internal::ReplaceLoneSurrogates(text);
  if (mended == text) return parsed;
  return ParseStrictly(mended);
}

Json Json::ParseOrNull(std::string_view text) {
  Result<Json> parsed = Parse(text);
  return parsed ? *std::move(parsed) : Json();
}

Result<RawJson> RawJson::FromText(std::string_view text) {
  if (!text.empty()) TRY(Json::Parse(text));
  return RawJson(RepairUtf8(text));
}

bool json::IsValid(std::string_view text) { return Json::Parse(text).has_value(); }

bool json::RepairsText(std::string_view text) {
  return !IsValidUtf8(text) || json::internal::ReplaceLoneSurrogates(text) != text;
}

namespace {

// How many values `value` is, with those it holds, as the spans of its document count them.
size_t CountValues(const Json& value) {
  size_t count = 1;
  for (const Json& item : value.items()) count += CountValues(item);
  for (const Json::Member& member : value.members()) count += CountValues(member.value);
  return count;
}

}  // namespace

bool json::MemberRepairsText(std::string_view document, std::string_view key) {
  if (!RepairsText(document)) return false;
  const auto parsed = Json::Parse(document);
  if (!parsed || !parsed->IsObject()) return false;
  const std::vector<std::string_view> spans = json::internal::ValueSpans(document);
  size_t ordinal = 1;  // The object itself is the first value.
  for (const Json::Member& member : parsed->members()) {
    if (member.key == key && ordinal < spans.size() && RepairsText(spans[ordinal])) return true;
    ordinal += CountValues(member.value);
  }
  return false;
}

}  // namespace loom
