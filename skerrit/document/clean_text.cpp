#include "skerrit/document/clean_text.h"

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::skerrit::document {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char32_t kDelete = 0x7F;

// Removes the first line and its end from `text`, and gives the line without control characters.
std::string TakeLine(std::string_view& text) {
  std::string line;
  while (!text.empty()) {
    if (text.starts_with("\r\n")) text.remove_prefix(1);
    const DecodedChar next = DecodeFirstChar(text);
    text.remove_prefix(next.size);
    if (next.value == '\n' || next.value == '\r') break;
    if (next.value == '\t' || (next.value >= ' ' && next.value != kDelete)) {
      AppendChar(line, next.value);
    }
  }
  return line;
}

}  // namespace

std::string CleanText(std::string_view raw) {
  if (raw.starts_with(kByteOrderMark)) raw.remove_prefix(kByteOrderMark.size());
  std::string clean;
  while (!raw.empty()) {
    const std::string line = TrimRight(TakeLine(raw));
    if (line.empty() && clean.ends_with("\n\n")) continue;
    clean += line;
    clean += '\n';
  }
  return Trim(clean);
}

}  // namespace loom::skerrit::document
