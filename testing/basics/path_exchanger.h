// Changing a tree under the code that reads it, as a program that may write in it can. On Linux
// only.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace loom::test {

// Exchanges two entries, each of which may be a file, a folder or a link, over and over on a thread
// of its own until it is destroyed.
class PathExchanger {
 public:
  PathExchanger(std::string first, std::string second);
  PathExchanger(const PathExchanger&) = delete;
  PathExchanger& operator=(const PathExchanger&) = delete;
  ~PathExchanger();

 private:
  const std::string first_;
  const std::string second_;
  std::atomic<bool> stop_ = false;
  std::jthread thread_;
};

// Makes openat2 fail as a kernel that lacks it does, for the rest of this process, so that the
// lookups that the kernel bounds take their other way; ends the process where it cannot. For the
// child of a death test.
void DenyOpenat2();

}  // namespace loom::test
