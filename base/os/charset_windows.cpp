/*
 * Decodes in two steps, from the charset's code page to UTF-16 and from there to UTF-8, and knows
 * only the charset names in its table.
 */
#include "base/os/charset.h"

#include <array>
#include <utility>

#include "base/core/text.h"
#include "base/os/wide_windows.h"

namespace loom::os {
namespace {

std::optional<UINT> CodePage(std::string_view charset) {
  static constexpr std::array<std::pair<std::string_view, UINT>, 7> kPages = {{
      {"gbk", 936},
      {"cp936", 936},
      {"gb2312", 936},
      {"gb18030", 54936},
      {"big5", 950},
      {"shift_jis", 932},
      {"utf-8", CP_UTF8},
  }};
  // The table is in lower case, so "GB18030" is looked up as "gb18030".
  const std::string name = ToLower(charset);
  for (const auto& [known, page] : kPages) {
    if (name == known) return page;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DecodeCharset(std::string_view bytes, const char* charset) {
  const auto page = CodePage(charset);
  if (!page) return std::nullopt;
  // MultiByteToWideChar fails on a length of zero, so empty text would otherwise pass for
  // malformed.
  if (bytes.empty()) return std::string();
  const int length = static_cast<int>(bytes.size());
  // Without a buffer the call only counts wide characters; MB_ERR_INVALID_CHARS makes it return 0
  // for malformed bytes instead of replacing them.
  const int size =
      MultiByteToWideChar(*page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(*page, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), size);
  return Narrow(wide);
}

}  // namespace loom::os
