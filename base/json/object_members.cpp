/*
 * Walks the text of a JSON object by its quotes and brackets and hands out each member as views
 * into that text, so no value is built and a key is copied only when Key is called. The
 * constructor steps past the opening brace, and each Next moves one position past a comma, a key,
 * a colon and a value. Where the walk cannot go on, that position is put at the end, so later
 * calls keep giving none.
 */
#include "base/json/object_members.h"

#include "base/json/value.h"

namespace loom::json {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Just past the closing quote of the string whose opening quote lies at `at`.
size_t StringEnd(std::string_view text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      // The byte after a backslash is skipped unread, so an escaped quote does not end the string.
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

}  // namespace

std::string ObjectMembers::Member::Key() const {
  if (key.find('\\') == std::string_view::npos) return std::string(key);
  // Escapes are rare in keys, so they are read by the parser.
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  return Json::ParseOrNull(quoted).String();
}

ObjectMembers::ObjectMembers(std::string_view object) : text_(object) {
  at_ = SkipBlanks(0);
  at_ = at_ < text_.size() && text_[at_] == '{' ? at_ + 1 : text_.size();
}

std::optional<ObjectMembers::Member> ObjectMembers::Next() {
  at_ = SkipBlanks(at_);
  // The comma is optional, so the first member and the later ones take the same path.
  if (at_ < text_.size() && text_[at_] == ',') at_ = SkipBlanks(at_ + 1);
  if (at_ >= text_.size() || text_[at_] != '"') {
    at_ = text_.size();
    return std::nullopt;
  }
  Member member{.begin = at_};
  const size_t key_end = StringEnd(text_, at_);
  // The 2 takes off both quotes: in `{"a":1}` at_ is 1 and key_end is 4, which leaves one byte.
  member.key = text_.substr(at_ + 1, key_end - at_ - 2);
  size_t colon = SkipBlanks(key_end);
  if (colon >= text_.size() || text_[colon] != ':') {
    at_ = text_.size();
    return std::nullopt;
  }
  const size_t value = SkipBlanks(colon + 1);
  member.end = ValueEnd(text_, value);
  member.value = text_.substr(value, member.end - value);
  at_ = member.end;
  return member;
}

size_t ObjectMembers::SkipBlanks(size_t at) const {
  while (at < text_.size() && IsBlank(text_[at])) ++at;
  return at;
}

size_t ValueEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  if (text[at] == '"') return StringEnd(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && !IsBlank(text[at]) && text[at] != ',' && text[at] != '}' &&
           text[at] != ']') {
      ++at;
    }
    return at;
  }
  // Both kinds of bracket share one count, as valid text pairs them. Strings are stepped over
  // whole, so `[1, {"c": "]"}]` goes through depths 1, 2, 1, 0.
  size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = StringEnd(text, at);
      continue;
    }
    ++at;
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at;
    }
  }
  return text.size();
}

std::optional<std::string_view> UnescapedText(std::string_view value) {
  // The size test turns away a lone quote, which is its own front and back.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  const std::string_view inside = value.substr(1, value.size() - 2);
  if (inside.find('\\') != std::string_view::npos) return std::nullopt;
  return inside;
}

}  // namespace loom::json
