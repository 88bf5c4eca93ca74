#pragma once

#include <string>

#include "base/core/utf8.h"
#include "base/os/run.h"

namespace loom::corvane::tools {

// How much to keep of an output, so that the character at the limit can be seen whole.
constexpr size_t KeptFor(size_t limit) { return limit + 3; }

// The output's first `limit` bytes; when there were more, a note with `label` says how many.
inline std::string ShownOutput(const os::Capture& output, size_t limit, std::string_view label) {
  return CutBytes(output.text, limit,
                  fmt::format("\n...[{}，共 {} 字符]", label, output.total_bytes));
}

}  // namespace loom::corvane::tools
