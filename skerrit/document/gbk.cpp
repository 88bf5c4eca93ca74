#include "skerrit/document/gbk.h"

#include "base/os/charset.h"

namespace loom::skerrit::document {

std::optional<std::string> DecodeGbk(std::string_view bytes) {
  return os::DecodeCharset(bytes, "GBK");
}

}  // namespace loom::skerrit::document
