#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/log/format.h"

namespace loom::log {
namespace {

// A pipe takes a write of up to this size in one piece; a file and a terminal take any write whole.
constexpr size_t kWholeWrite = PIPE_BUF;

// Short lines go out side by side, since nothing can split them; a longer one, which a pipe may
// take in pieces, goes out alone. Never destroyed, since threads may still log while the process
// ends.
std::shared_mutex& Turns() {
  static std::shared_mutex* const turns = std::make_unique<std::shared_mutex>().release();
  return *turns;
}

// A line that standard output refuses is lost, as it would be through stdio.
void WriteAll(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

// Without stdio's lock, which would make every logging thread wait for the others' writes.
void PrintLine(std::string_view line) {
  std::fflush(stdout);  // What was printed through stdio comes first.
  if (line.size() <= kWholeWrite) {
    const std::shared_lock turn(Turns());
    WriteAll(line);
  } else {
    const std::unique_lock turn(Turns());
    WriteAll(line);
  }
}

}  // namespace loom::log
