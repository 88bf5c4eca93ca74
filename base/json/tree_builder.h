// The event parser's pieces that more than one reader of JSON text shares. Private to this package.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/basic_parser.hpp>

#include "base/core/repaired_text.h"
#include "base/core/result.h"
#include "base/json/scan.h"
#include "base/json/value.h"

namespace loom::json::internal {

using ParseCode = boost::json::error_code;
using ParsePiece = boost::json::string_view;

// What every reader asks of the parser: strict JSON, broken UTF-8 let through to be repaired.
boost::json::parse_options ParseOptions();

// The outcome of one `write_some` over a whole document, `used` bytes of `text` consumed.
Result<void> ParseOutcome(std::string_view text, ParseCode code, size_t used);

// Runs `parser` over `text` as one whole document.
template <typename Handler>
Result<void> ParseWhole(boost::json::basic_parser<Handler>& parser, std::string_view text) {
  ParseCode code;
  const size_t used = parser.write_some(false, text.data(), text.size(), code);
  return ParseOutcome(text, code, used);
}

// Runs `parse` (text to Result) over `text`, and where that fails over `text` with its lone
// surrogates replaced, if it has any.
template <typename Parse>
auto ParseMended(std::string_view text, Parse parse) {
  auto parsed = parse(text);
  if (parsed || !HasLoneSurrogate(text)) return parsed;
  const std::string mended = ReplaceLoneSurrogates(text);
  return parse(std::string_view(mended));
}

// Leaves each key once, at its first place and with its last value.
void MergeEqualKeys(std::vector<Json::Member>& members);

// What the parser's handlers here share: the parser sets no bounds of its own, and passes over the
// ends of the document and comments (which strict parsing refuses anyway).
struct EventHandler {
  using Code = ParseCode;
  using Piece = ParsePiece;

  // NOLINTBEGIN(readability-identifier-naming)
  static constexpr size_t max_object_size = SIZE_MAX;
  static constexpr size_t max_array_size = SIZE_MAX;
  static constexpr size_t max_key_size = SIZE_MAX;
  static constexpr size_t max_string_size = SIZE_MAX;

  bool on_document_begin(Code&) { return true; }
  bool on_document_end(Code&) { return true; }
  bool on_comment_part(Piece, Code&) { return true; }
  bool on_comment(Piece, Code&) { return true; }
  // NOLINTEND(readability-identifier-naming)
};

// A handler of the parser that builds a Json tree. Its public names are the ones that the parser
// calls; it may also be fed the events of a single value, and then gives that value.
class TreeBuilder : public EventHandler {
 public:
  // NOLINTBEGIN(readability-identifier-naming)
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
  // NOLINTEND(readability-identifier-naming)

  // Whether a value is still being built.
  bool building() const { return !open_.empty(); }
  Json TakeRoot() { return std::move(root_); }

 private:
  std::vector<Json::Member>& OpenMembers() {
    return std::get<std::vector<Json::Member>>(open_.back().value_);
  }

  bool Gather(Piece piece) {
    text_.Append(piece);
    return true;
  }

  std::string TakeText(Piece last) {
    Gather(last);
    return text_.Take();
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
  RepairedText text_;       // The pieces so far of a key, string or number, repaired as they come.
  size_t begun_ = 0;
  Json root_;
};

}  // namespace loom::json::internal
