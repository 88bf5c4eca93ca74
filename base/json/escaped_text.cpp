#include "base/json/escaped_text.h"

#include <iterator>

#include <fmt/format.h>

namespace loom::json {
namespace {

// The bytes written as a backslash and a letter; the other control bytes as \u and four digits.
constexpr std::string_view kSpecial = "\"\\\b\f\n\r\t";
constexpr std::string_view kLetters = "\"\\bfnrt";

bool IsPlain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= ' ' && byte != '"' && byte != '\\';
}

void AppendEscapedByte(char c, std::string& out) {
  out += '\\';
  if (const size_t at = kSpecial.find(c); at != std::string_view::npos) {
    out += kLetters[at];
  } else {
    fmt::format_to(std::back_inserter(out), "u{:04x}", static_cast<unsigned char>(c));
  }
}

}  // namespace

void AppendEscaped(std::string_view text, std::string& out) {
  size_t pending = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (IsPlain(text[at])) continue;
    out += text.substr(pending, at - pending);
    AppendEscapedByte(text[at], out);
    pending = at + 1;
  }
  out += text.substr(pending);
}

size_t EscapedSize(std::string_view text) {
  size_t size = text.size();
  for (const char c : text) {
    if (IsPlain(c)) continue;
    size += kSpecial.find(c) != std::string_view::npos ? 1 : 5;  // \n, or \u0001
  }
  return size;
}

}  // namespace loom::json
