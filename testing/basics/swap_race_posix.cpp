#include "testing/basics/swap_race.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "testing/basics/path_exchanger.h"

namespace loom::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kSwapFor = std::chrono::seconds(2);

constexpr uint32_t kWatchedEvents = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                                    IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_MOVE_SELF;

// What an event says was done; empty for what does no harm: a folder opened and let go, as a
// lookup that finds itself outside may do before it refuses, and a file opened and let go unread
// where `opens_harm` is false.
std::string WhatWasDone(uint32_t mask, bool opens_harm) {
  const bool folder = (mask & IN_ISDIR) != 0;
  if (mask & IN_ACCESS) return folder ? "listed" : "read";
  if (mask & IN_MODIFY) return "written";
  if (mask & IN_CREATE) return "created";
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return "removed";
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return "renamed";
  if (mask & IN_ATTRIB) return "changed";
  if ((mask & IN_OPEN) && !folder && opens_harm) return "opened";
  return "";
}

// What is done to a folder and to every folder below it, from when it is made until Collect.
class Watch {
 public:
  Watch(const std::string& root, bool opens_harm)
      : notices_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), opens_harm_(opens_harm) {
    if (notices_ < 0) throw std::runtime_error("inotify_init1 failed");
    // Found first, as looking is itself seen once a folder is watched.
    std::vector<std::string> folders{root};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path().string());
    }
    for (const std::string& folder : folders) {
      const int watch = inotify_add_watch(notices_, folder.c_str(), kWatchedEvents | IN_ONLYDIR);
      if (watch < 0) throw std::runtime_error("inotify_add_watch failed for " + folder);
      folders_[watch] = folder;
    }
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { close(notices_); }

  std::vector<std::string> Collect() const {
    std::vector<std::string> touched;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = read(notices_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          touched.emplace_back("more than the watch could hold");
          continue;
        }
        const std::string what = WhatWasDone(event->mask, opens_harm_);
        if (what.empty()) continue;
        const auto folder = folders_.find(event->wd);
        std::string path = folder == folders_.end() ? "?" : folder->second;
        if (event->len > 0) path += "/" + std::string(event->name);
        touched.push_back(path + ": " + what);
      }
    }
    return touched;
  }

 private:
  int notices_;
  bool opens_harm_;
  std::map<int, std::string> folders_;
};

long OpenDescriptors() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

Outside::Outside(std::string root, const std::vector<std::string>& files, std::string_view text)
    : root_(std::move(root)) {
  WriteText(fs::path(root_) / kOutsideName, kOutsideText);
  for (const std::string& file : files) {
    const fs::path path = fs::path(root_) / file;
    WriteText(path, text);
    for (fs::path dir = path.parent_path(); dir != root_ && dir.has_relative_path();
         dir = dir.parent_path()) {
      WriteText(dir / kOutsideName, kOutsideText);
    }
  }
}

std::string Outside::Contents() const {
  std::string contents;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    contents += entry.path().string() + "\n";
    if (entry.is_regular_file()) {
      std::ostringstream text;
      text << std::ifstream(entry.path()).rdbuf();
      contents += text.str() + "\n";
    }
  }
  return contents;
}

bool Outside::ShownIn(std::string_view text) const {
  return text.contains(kOutsideText) || text.contains(kOutsideName);
}

SwapOutcome CallWhileSwapped(const std::string& folder, const Outside& outside,
                             std::string_view entry,
                             const std::function<Result<std::string>()>& call, Within within) {
  const fs::path swapped = entry.empty() ? fs::path(folder) : fs::path(folder) / entry;
  const fs::path link = swapped.string() + ".swap";
  const fs::path target =
      entry.empty() ? fs::path(outside.root()) : fs::path(outside.root()) / entry;
  fs::create_symlink(target.lexically_relative(link.parent_path()), link);
  // A first call may open what the process then keeps for its life, which is no leak: the count
  // begins after it.
  std::ignore = call();
  const std::string before = outside.Contents();
  const long descriptors = OpenDescriptors();

  SwapOutcome outcome;
  {
    // An outside that lies within the folder is one the lookups may reach, as where a project's
    // folder holds other projects' folders: there a call may open a file and let it go unread once
    // it sees where the open landed, unless it follows no link. Out of the folder, no lookup may
    // even open a file.
    const fs::path below = fs::path(outside.root()).lexically_relative(folder);
    const bool reachable = !below.empty() && *below.begin() != "..";
    const Watch watch(outside.root(), !reachable || within == Within::kNothing);
    {
      const PathExchanger exchanger(swapped.string(), link.string());
      const auto deadline = std::chrono::steady_clock::now() + kSwapFor;
      while (std::chrono::steady_clock::now() < deadline) {
        const auto got = call();
        const std::string& text = got ? *got : got.error().text();
        ++(got ? outcome.answered : outcome.refused);
        if (outside.ShownIn(text) && outcome.led_out++ == 0) outcome.first_led_out = text;
      }
    }
    outcome.touched = watch.Collect();
  }
  // The exchanges come in pairs only by chance: put the entry back where it was.
  if (fs::is_symlink(swapped)) {
    renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  }
  fs::remove(link);
  if (const auto after = call(); !after) outcome.refused_after = after.error().text();

  outcome.descriptors_left = OpenDescriptors() - descriptors;
  outcome.outside_changed = outside.Contents() != before;
  return outcome;
}

std::string Faults(const SwapOutcome& outcome) {
  std::string faults;
  if (outcome.led_out > 0) faults += "led out: " + outcome.first_led_out + "\n";
  if (outcome.outside_changed) faults += "the outside was written\n";
  if (!outcome.touched.empty()) {
    faults += std::to_string(outcome.touched.size()) + " times the outside was touched, first " +
              outcome.touched.front() + "\n";
  }
  if (outcome.descriptors_left != 0)
    faults += std::to_string(outcome.descriptors_left) + " descriptors left open\n";
  if (!outcome.refused_after.empty())
    faults += "refused once the entry was back: " + outcome.refused_after + "\n";
  if (faults.empty()) return faults;
  return faults + std::to_string(outcome.answered) + " answered, " +
         std::to_string(outcome.refused) + " refused, " + std::to_string(outcome.led_out) +
         " led out";
}

}  // namespace loom::test
