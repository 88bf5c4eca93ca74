#include "testing/basics/marked_processes.h"

#include <unistd.h>

#include <atomic>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"

namespace loom::test {

std::string NewProcessMark() {
  static std::atomic<int> count;
  return fmt::format("mark-{}-{}", getpid(), ++count);
}

bool MarkedProcessRuns(std::string_view mark) {
  const auto entries = os::ReadDirectory("/proc").value_or(std::vector<os::FileInfo>());
  return std::ranges::any_of(entries, [&](const os::FileInfo& entry) {
    if (entry.name.empty() || !IsAsciiDigit(entry.name.front())) return false;
    if (std::to_string(getpid()) == entry.name) return false;
    const std::string stat = os::ReadFile(entry.path + "/stat").value_or(") Z ");
    const std::string line = os::ReadFile(entry.path + "/cmdline").value_or("");
    return !stat.substr(stat.rfind(')')).starts_with(") Z") && line.contains(mark);
  });
}

}  // namespace loom::test
