// Card HTML comes from models and from pages. Whatever goes in, every tag that comes out must be an
// allowed one, with only allowed attributes whose values are quoted and escaped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/ledger/card_html.h"

namespace {

constexpr std::string_view kAllowedTags[] = {
    "p",     "br",    "hr",         "b",    "i",    "u",  "s",   "strong", "em",
    "small", "sub",   "sup",        "span", "div",  "h1", "h2",  "h3",     "h4",
    "h5",    "h6",    "blockquote", "pre",  "code", "a",  "img", "font",   "table",
    "thead", "tbody", "tfoot",      "tr",   "td",   "th", "ul",  "ol",     "li"};
constexpr std::string_view kAllowedAttributes[] = {"href",  "src", "style", "class",
                                                   "align", "alt", "rel"};

bool IsOneOf(std::string_view word, auto& list) {
  return std::ranges::find(list, word) != std::ranges::end(list);
}

// Reads the tag at the front of `html`, just past its "<", and moves past its ">".
bool TakeAllowedTag(std::string_view& html) {
  const bool closing = html.starts_with('/');
  if (closing) html.remove_prefix(1);
  const size_t name_end = html.find_first_of(" >");
  if (name_end == std::string_view::npos || !IsOneOf(html.substr(0, name_end), kAllowedTags)) {
    return false;
  }
  html.remove_prefix(name_end);
  while (html.starts_with(' ') && !closing) {
    const size_t equals = html.find("=\"");
    if (equals == std::string_view::npos ||
        !IsOneOf(html.substr(1, equals - 1), kAllowedAttributes)) {
      return false;
    }
    html.remove_prefix(equals + 2);
    const size_t quote = html.find('"');
    if (quote == std::string_view::npos ||
        html.substr(0, quote).find_first_of("<>") != std::string_view::npos) {
      return false;
    }
    html.remove_prefix(quote + 1);
  }
  if (!html.starts_with('>')) return false;
  html.remove_prefix(1);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string card =
      loom::corvane::ledger::SanitizeCardHTML({reinterpret_cast<const char*>(data), size});
  std::string_view rest = card;
  // Text between tags holds no bracket: the writer escapes them.
  for (size_t open; (open = rest.find('<')) != std::string_view::npos;) {
    if (rest.substr(0, open).contains('>')) std::abort();
    rest.remove_prefix(open + 1);
    if (!TakeAllowedTag(rest)) std::abort();
  }
  if (rest.contains('>')) std::abort();
  return 0;
}
