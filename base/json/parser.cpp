// Text to Json values, over Boost.JSON's event parser.

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "base/core/utf8.h"
#include "base/json/decode.h"
#include "base/json/raw.h"
#include "base/json/syntax_error.h"
#include "base/json/tree_builder.h"
#include "base/json/value.h"

namespace loom {

// Sorts the places of the members and not the members, so that each key stays where it first stood
// and takes its last value. Of a:1, b:2, a:3 the sorted places are 0, 2, 1; member 0 takes the 3,
// member 2 is left out, and a:3, b:2 remains.
void json::internal::MergeEqualKeys(std::vector<Json::Member>& members) {
  const auto key_of = [&members](size_t index) -> std::string_view { return members[index].key; };
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), 0);
  // The place breaks ties, so equal keys lie in text order and the last of them is moved in last.
  std::ranges::sort(order, {}, [&](size_t index) { return std::pair(key_of(index), index); });
  // Without a repeat the members are left untouched. An empty vector also returns here, which
  // order.front() below depends on.
  if (std::ranges::adjacent_find(order, {}, key_of) == order.end()) return;

  std::vector<bool> repeated(members.size());
  size_t first = order.front();
  for (const size_t index : std::span(order).subspan(1)) {
    repeated[index] = key_of(index) == key_of(first);
    if (repeated[index]) {
      // Only the value is moved: key_of still reads the keys until this loop ends.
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

boost::json::parse_options json::internal::ParseOptions() {
  boost::json::parse_options options;
  options.max_depth = json::kMaxDepth;
  // Broken UTF-8 must get through the parser to be repaired and not refused.
  options.allow_invalid_utf8 = true;
  return options;
}

namespace {

Error SyntaxError(std::string_view text, size_t offset) {
  if (offset >= text.size()) return Error(json::kErrUnexpectedEnd);
  const auto byte = static_cast<unsigned char>(text[offset]);
  if (byte >= ' ' && byte <= '~') {
    return Errorf("invalid character '{}' at offset {}", text[offset], offset);
  }
  // A byte outside printable ASCII is spelled in hex, a newline as \x0a, so the message stays
  // readable.
  return Errorf("invalid character '\\x{:02x}' at offset {}", byte, offset);
}

// A handler that keeps nothing but the count of values begun, and where the value of one member
// of the outermost object begins: enough to check a document, or to find that member's bytes.
class MemberFinder : public json::internal::EventHandler {
 public:
  explicit MemberFinder(std::optional<std::string_view> key = std::nullopt) : key_(key) {}

  // NOLINTBEGIN(readability-identifier-naming)
  bool on_array_begin(Code&) { return Open(false); }
  bool on_array_end(size_t, Code&) { return Close(); }
  bool on_object_begin(Code&) { return Open(true); }
  bool on_object_end(size_t, Code&) { return Close(); }
  bool on_key_part(Piece piece, size_t, Code&) { return Gather(piece); }
  bool on_key(Piece last, size_t, Code&) {
    Gather(last);
    // The gathered key is repaired before it is compared, so a watched key matches only in its
    // repaired form.
    watched_next_ =
        key_ && depth_ == 1 && root_is_object_ && !overlong_ && RepairUtf8(key_text_) == *key_;
    key_text_.clear();
    overlong_ = false;
    return true;
  }
  bool on_string_part(Piece, size_t, Code&) { return Begin(); }
  bool on_string(Piece, size_t, Code&) { return End(); }
  bool on_number_part(Piece, Code&) { return Begin(); }
  bool on_int64(int64_t, Piece, Code&) { return End(); }
  bool on_uint64(uint64_t, Piece, Code&) { return End(); }
  bool on_double(double, Piece, Code&) { return End(); }
  bool on_bool(bool, Code&) { return Begin() && End(); }
  bool on_null(Code&) { return Begin() && End(); }
  // NOLINTEND(readability-identifier-naming)

  bool root_is_object() const { return root_is_object_; }
  // The ordinal of the last value of the watched member; none where it is absent.
  std::optional<size_t> found() const { return found_; }

 private:
  // A scalar may come in several pieces; in_scalar_ makes them count as one value.
  bool Begin() {
    if (in_scalar_) return true;
    in_scalar_ = true;
    Count();
    return true;
  }
  bool End() {
    // A scalar that comes whole has had no part event, so it is counted here.
    Begin();
    in_scalar_ = false;
    return true;
  }
  bool Open(bool object) {
    // Tested before Count, while the root is still uncounted. A scalar root leaves this false.
    if (begun_ == 0) root_is_object_ = object;
    Count();
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  // Numbers the values in the order they begin, containers included and keys not. In
  // `{"a":[1,2],"b":3}` the root is 0, the list 1, its items 2 and 3, and the value of b is 4. A
  // repeated key overwrites found_, so its last value holds, as in MergeEqualKeys.
  void Count() {
    if (std::exchange(watched_next_, false)) found_ = begun_;
    ++begun_;
  }
  bool Gather(Piece piece) {
    if (!key_ || depth_ != 1) return true;
    // A key longer than its repaired form could be needs no more of its bytes.
    overlong_ = overlong_ || key_text_.size() + piece.size() > 3 * key_->size();
    // For a watched key of 5 bytes at most 15 are kept, however long the key in the text.
    if (!overlong_) key_text_.append(piece.data(), piece.size());
    return true;
  }

  std::optional<std::string_view> key_;
  std::string key_text_;
  bool overlong_ = false;
  bool watched_next_ = false;
  bool in_scalar_ = false;
  bool root_is_object_ = false;
  size_t depth_ = 0;
  size_t begun_ = 0;
  std::optional<size_t> found_;
};

// Parses `text` through a MemberFinder for `key`.
Result<MemberFinder> FindMember(std::string_view text, std::optional<std::string_view> key) {
  return json::internal::ParseMended(
      text, [key](std::string_view document) -> Result<MemberFinder> {
        boost::json::basic_parser<MemberFinder> parser(json::internal::ParseOptions(), key);
        TRY(json::internal::ParseWhole(parser, document));
        // The finder handed back still holds a view of `key`, whose bytes must outlive it.
        return parser.handler();
      });
}

Result<Json> ParseStrictly(std::string_view text) {
  boost::json::basic_parser<json::internal::TreeBuilder> parser(json::internal::ParseOptions());
  TRY(json::internal::ParseWhole(parser, text));
  return parser.handler().TakeRoot();
}

}  // namespace

Result<void> json::internal::ParseOutcome(std::string_view text, ParseCode code, size_t used) {
  // Depth is told apart first, or it would be reported below as an invalid character.
  if (code == boost::json::error::too_deep) {
    return Errorf("JSON is nested deeper than {} levels", json::kMaxDepth);
  }
  if (code == boost::json::error::incomplete) return SyntaxError(text, text.size());
  // Without an error code, bytes left over follow a complete value: for `{}x` with 2 used, the x
  // at offset 2 is named.
  if (code || used < text.size()) return SyntaxError(text, used);
  return {};
}

Result<Json> Json::Parse(std::string_view text) {
  // An empty view may hold a null pointer, so the parser is given the address of a literal.
  return json::internal::ParseMended(text.empty() ? "" : text, ParseStrictly);
}

Json Json::ParseOrNull(std::string_view text) {
  // The error is dropped here; a caller that needs the reason calls Parse.
  Result<Json> parsed = Parse(text);
  return parsed ? *std::move(parsed) : Json();
}

Result<RawJson> RawJson::FromText(std::string_view text) {
  // Empty text is accepted unchecked, though it is no JSON value.
  if (!text.empty()) TRY(json::Check(text));
  return RawJson(RepairUtf8(text));
}

Result<RawJson> RawJson::Adopt(std::string text) {
  if (!text.empty()) TRY(json::Check(text));
  // Text that needs no repair is moved, so a long one is not copied. The check has to come before
  // the move.
  if (!text.contains('\0') && IsValidUtf8(text)) return RawJson(std::move(text));
  return RawJson(RepairUtf8(text));
}

Result<void> json::Check(std::string_view text) {
  // With no key to watch, the finder only counts, and no tree is built.
  TRY(FindMember(text.empty() ? "" : text, std::nullopt));
  return {};
}

bool json::IsValid(std::string_view text) { return Check(text).has_value(); }

bool json::RepairsText(std::string_view text) {
  return !IsValidUtf8(text) || json::internal::HasLoneSurrogate(text);
}

bool json::MemberRepairsText(std::string_view document, std::string_view key) {
  // A member cannot need repair where the whole document needs none, which spares the parse.
  if (!RepairsText(document)) return false;
  const auto finder = FindMember(document, key);
  if (!finder || !finder->root_is_object() || !finder->found()) return false;
  // The ordinal is turned back into the value's bytes, so damage elsewhere in the document does
  // not count.
  return RepairsText(json::internal::SpanCursor(document).SpanOf(*finder->found()));
}

}  // namespace loom
