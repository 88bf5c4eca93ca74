/*
 * Converts text to UTF-8 in one iconv call into a buffer sized beforehand, then cuts off what was
 * not used.
 */
#include "base/os/charset.h"

#include <iconv.h>

#include <cstdint>

#include "base/core/scope_exit.h"

namespace loom::os {

std::optional<std::string> DecodeCharset(std::string_view bytes, const char* charset) {
  iconv_t converter = iconv_open("UTF-8", charset);
  if (reinterpret_cast<intptr_t>(converter) == -1) return std::nullopt;
  const ScopeExit close([converter] { iconv_close(converter); });

  constexpr size_t kMaxGrowth = 3;  // The euro sign is one byte in GBK.
  std::string text(bytes.size() * kMaxGrowth, '\0');
  char* in = const_cast<char*>(bytes.data());
  char* out = text.data();
  size_t in_left = bytes.size();
  size_t out_left = text.size();
  // Malformed input, or input that ends inside a character, gives -1; the part already converted
  // is dropped.
  if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  // iconv lowers out_left by what it wrote: 2 bytes of GBK that become 3 leave 3 of the 6 unused.
  text.resize(text.size() - out_left);
  return text;
}

}  // namespace loom::os
