/*
 * Hands the line to stdio and flushes it right away.
 */
#include <cstdio>

#include "base/log/format.h"

namespace loom::log {

void PrintLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace loom::log
