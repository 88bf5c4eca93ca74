#include "testing/basics/marked_processes.h"

#include <sys/stat.h>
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

std::vector<std::string> ProcessesOf(int uid) {
  std::vector<std::string> found;
  for (const os::FileInfo& entry :
       os::ReadDirectory("/proc").value_or(std::vector<os::FileInfo>())) {
    struct stat process{};
    if (!entry.name.empty() && std::ranges::all_of(entry.name, IsAsciiDigit) &&
        stat(entry.path.c_str(), &process) == 0 && process.st_uid == static_cast<uid_t>(uid)) {
      found.push_back(entry.name);
    }
  }
  return found;
}

}  // namespace loom::test
