#include "base/db/postgres/long_parameters.h"

#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "base/db/statement.h"

namespace loom::db {
namespace {

bool StartsName(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool InName(char c) {
  return StartsName(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}

// The length of the dollar quote's tag, "$" and "$" included, that `text` begins with; 0 if none.
size_t DollarTagLength(std::string_view text) {
  if (!text.starts_with('$')) return 0;
  size_t end = 1;
  if (end < text.size() && StartsName(text[end])) {
    while (end < text.size() && InName(text[end]) && text[end] != '$') ++end;
  }
  return end < text.size() && text[end] == '$' ? end + 1 : 0;
}

// The length of the quoted text, dollar quote or comment that `text` begins with; 0 if none.
size_t QuotedOrDollarQuotedLength(std::string_view text) {
  if (const size_t quoted = QuotedLength(text)) return quoted;
  if (const size_t tag = DollarTagLength(text)) {
    const size_t end = text.find(text.substr(0, tag), tag);
    return end == std::string_view::npos ? text.size() : end + tag;
  }
  return 0;
}

// Integers of the binary form are in network order.
template <typename T>
void AppendBigEndian(std::string& out, T value) {
  for (int shift = 8 * (sizeof(T) - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

}  // namespace

std::optional<std::string_view> StreamedTypeName(unsigned int type) {
  switch (type) {
    case 17:
      return "pg_catalog.bytea";
    case 25:
      return "pg_catalog.text";
    case 114:
      return "pg_catalog.json";
    case 1042:
      return "pg_catalog.bpchar";  // Unlike "character", of any length.
    case 1043:
      return "pg_catalog.varchar";  // Without a length, so that a column's own length is checked.
    case 3802:
      return "pg_catalog.jsonb";
    default:
      return std::nullopt;
  }
}

std::string StreamedParameter(int number, std::string_view type_name) {
  return fmt::format("(SELECT CAST(v AS {}) FROM {} WHERE n = {})", type_name, kLongParametersTable,
                     number);
}

std::string ReplaceMarks(std::string_view text, const std::vector<std::string>& replacements) {
  std::string replaced;
  replaced.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (const size_t quoted = QuotedOrDollarQuotedLength(rest)) {
      replaced += rest.substr(0, quoted);
      at += quoted;
      continue;
    }
    const bool after_name = at > 0 && InName(text[at - 1]);
    if (rest[0] == '$' && !after_name && rest.size() > 1 &&
        std::isdigit(static_cast<unsigned char>(rest[1]))) {
      size_t end = 1;
      size_t number = 0;
      while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end]))) {
        number = number * 10 + (rest[end] - '0');
        if (number > replacements.size()) number = replacements.size() + 1;  // No overflow.
        ++end;
      }
      if (number >= 1 && number <= replacements.size() && !replacements[number - 1].empty()) {
        replaced += replacements[number - 1];
      } else {
        replaced += rest.substr(0, end);
      }
      at += end;
      continue;
    }
    // A name is copied whole, so that a "$" inside it is not taken for a mark or a quote.
    size_t end = 1;
    if (StartsName(rest[0])) {
      while (end < rest.size() && InName(rest[end])) ++end;
    }
    replaced += rest.substr(0, end);
    at += end;
  }
  return replaced;
}

std::string CopyHeader() {
  std::string header("PGCOPY\n\377\r\n\0", 11);
  AppendBigEndian(header, uint32_t{0});  // Flags.
  AppendBigEndian(header, uint32_t{0});  // The length of the header's extension.
  return header;
}

std::string CopyRowStart(int number, size_t length) {
  std::string start;
  AppendBigEndian(start, uint16_t{2});  // Columns.
  AppendBigEndian(start, uint32_t{sizeof(uint32_t)});
  AppendBigEndian(start, static_cast<uint32_t>(number));
  AppendBigEndian(start, static_cast<uint32_t>(length));
  return start;
}

std::string CopyTrailer() {
  std::string trailer;
  AppendBigEndian(trailer, static_cast<uint16_t>(0xFFFF));  // -1 columns.
  return trailer;
}

}  // namespace loom::db
