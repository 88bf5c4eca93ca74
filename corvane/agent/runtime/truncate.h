#pragma once

#include <string>
#include <string_view>

#include "base/core/utf8.h"

namespace loom::corvane::agent {

// The whole characters within `limit` bytes, followed by "..." when something was cut off.
inline std::string Truncate(std::string_view text, size_t limit) {
  return CutBytes(text, limit, "...");
}

}  // namespace loom::corvane::agent
