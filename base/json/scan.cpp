/*
 * Finds where values lie in JSON text by looking only at quotes, brackets and separators, and
 * mends escaped surrogates that have lost their partner. ValueSpans collects the bytes of all
 * values at once, while SpanCursor walks forward to one requested value at a time; both number
 * values by where they begin and leave out object keys. They share the helpers that find the end
 * of a string, literal or container, and rely on the document having been validated, since
 * brackets are not matched by kind.
 */
#include "base/json/scan.h"

#include <algorithm>
#include <charconv>

namespace loom::json::internal {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kBetweenValues = " \t\r\n,:";
// A colon is not needed here, because keys are strings and a literal is therefore not followed by
// one.
constexpr std::string_view kAfterLiteral = " \t\r\n,]}";
constexpr std::string_view kReplacementEscape = "\\ufffd";
constexpr size_t kEscapeSize = kReplacementEscape.size();

// The position after the string or literal that begins at `at`.
size_t ScalarEnd(std::string_view document, size_t at) {
  if (document[at] != '"') {
    return std::min(document.find_first_of(kAfterLiteral, at), document.size());
  }
  // A document cut short ends the string, as it does the containers around it.
  for (++at; at < document.size() && document[at] != '"'; ++at) {
    // Steps over the escaped character, so that \" does not end the string. After a trailing
    // backslash this can pass the end, hence the min below.
    if (document[at] == '\\') ++at;
  }
  return std::min(at + 1, document.size());
}

bool IsBeforeColon(std::string_view document, size_t at) {
  at = document.find_first_not_of(kBlanks, at);
  return at != std::string_view::npos && document[at] == ':';
}

// The position after the container that begins at `at`.
size_t ContainerEnd(std::string_view document, size_t at) {
  size_t depth = 0;
  do {
    if (at >= document.size()) return document.size();
    const char next = document[at];
    if (next == '"') {
      // Strings are skipped whole, so brackets inside them do not count: in ["]"] the depth goes
      // to 1 and returns to 0 only at the last byte.
      at = ScalarEnd(document, at);
      continue;
    }
    if (next == '[' || next == '{') ++depth;
    if (next == ']' || next == '}') --depth;
    ++at;
  } while (depth > 0);
  return at;
}

enum class Surrogate { kNone, kHigh, kLow };

// Which half of a surrogate pair is escaped at `at`.
Surrogate SurrogateAt(std::string_view text, size_t at) {
  const std::string_view escape = text.substr(at, kEscapeSize);
  if (!escape.starts_with("\\u")) return Surrogate::kNone;
  unsigned unit = 0;
  std::from_chars(escape.data() + 2, escape.data() + escape.size(), unit, 16);
  // A value this high takes all four hex digits, so a kHigh answer means that the whole escape is
  // present and that looking kEscapeSize further on stays within the text.
  if (unit < 0xD800 || unit > 0xDFFF) return Surrogate::kNone;
  return unit < 0xDC00 ? Surrogate::kHigh : Surrogate::kLow;
}

}  // namespace

std::vector<std::string_view> ValueSpans(std::string_view document) {
  std::vector<std::string_view> spans;
  std::vector<size_t> unclosed;  // Indexes into `spans`.
  size_t at = 0;
  while ((at = document.find_first_not_of(kBetweenValues, at)) != std::string_view::npos) {
    const char first = document[at];
    if (first == '[' || first == '{') {
      unclosed.push_back(spans.size());
      // Only the opening bracket for now: the entry holds the container's place ahead of its
      // contents and is widened when the closing bracket is met. For {"a":[1,2]} the result is the
      // object, [1,2], 1 and 2.
      spans.push_back(document.substr(at++, 1));
    } else if (first == ']' || first == '}') {
      std::string_view& span = spans[unclosed.back()];
      unclosed.pop_back();
      span = std::string_view(span.data(), document.data() + ++at);
    } else {
      const size_t end = ScalarEnd(document, at);
      if (!IsBeforeColon(document, end)) spans.push_back(document.substr(at, end - at));
      at = end;
    }
  }
  return spans;
}

std::string_view SpanCursor::SpanOf(size_t ordinal) {
  while ((at_ = document_.find_first_not_of(kBetweenValues, at_)) != std::string_view::npos) {
    const char first = document_[at_];
    if (first == ']' || first == '}') {
      ++at_;
      continue;
    }
    const bool container = first == '[' || first == '{';
    // A container is passed by its bracket alone, so that the values inside it are counted too.
    const size_t end = container ? at_ + 1 : ScalarEnd(document_, at_);
    if (!container && IsBeforeColon(document_, end)) {
      at_ = end;
      continue;
    }
    // Neither at_ nor ordinal_ moves on a match, so asking for the same ordinal again gives the
    // same span, and the next higher one may lie inside this container.
    if (ordinal_ == ordinal) {
      return document_.substr(at_, (container ? ContainerEnd(document_, at_) : end) - at_);
    }
    ++ordinal_;
    at_ = end;
  }
  return {};
}

namespace {

// Where the first escaped surrogate at or after `at` that lacks its partner begins, or npos.
size_t NextLoneSurrogate(std::string_view text, size_t at) {
  while ((at = text.find('\\', at)) != std::string_view::npos) {
    const Surrogate half = SurrogateAt(text, at);
    if (half == Surrogate::kHigh && SurrogateAt(text, at + kEscapeSize) == Surrogate::kLow) {
      at += 2 * kEscapeSize;
      continue;
    }
    if (half != Surrogate::kNone) return at;
    at += 2;
  }
  return std::string_view::npos;
}

}  // namespace

bool HasLoneSurrogate(std::string_view text) {
  return NextLoneSurrogate(text, 0) != std::string_view::npos;
}

std::string ReplaceLoneSurrogates(std::string_view text) {
  std::string mended(text);
  // The search runs over the unchanged `text`, whose positions hold in `mended` as well because
  // each replacement keeps the length.
  for (size_t at = NextLoneSurrogate(text, 0); at != std::string_view::npos;
       at = NextLoneSurrogate(text, at + 2)) {
    mended.replace(at, kEscapeSize, kReplacementEscape);
  }
  return mended;
}

}  // namespace loom::json::internal
