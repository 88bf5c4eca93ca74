#include "testing/basics/swap_race.h"

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testing/basics/path_exchanger.h"

namespace loom::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kSwapFor = std::chrono::seconds(2);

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
                             const std::function<Result<std::string>()>& call) {
  const fs::path swapped = entry.empty() ? fs::path(folder) : fs::path(folder) / entry;
  const fs::path link = swapped.string() + ".swap";
  fs::create_symlink(entry.empty() ? fs::path(outside.root()) : fs::path(outside.root()) / entry,
                     link);
  const std::string before = outside.Contents();
  const long descriptors = OpenDescriptors();

  SwapOutcome outcome;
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
  // The exchanges come in pairs only by chance: put the entry back where it was.
  if (fs::is_symlink(swapped)) {
    renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  }
  fs::remove(link);

  outcome.descriptors_left = OpenDescriptors() - descriptors;
  outcome.outside_changed = outside.Contents() != before;
  return outcome;
}

std::string Faults(const SwapOutcome& outcome) {
  std::string faults;
  if (outcome.led_out > 0) faults += "led out: " + outcome.first_led_out + "\n";
  if (outcome.outside_changed) faults += "the outside was written\n";
  if (outcome.descriptors_left != 0)
    faults += std::to_string(outcome.descriptors_left) + " descriptors left open\n";
  if (outcome.answered == 0) faults += "no call answered\n";
  if (faults.empty()) return faults;
  return faults + std::to_string(outcome.answered) + " answered, " +
         std::to_string(outcome.refused) + " refused, " + std::to_string(outcome.led_out) +
         " led out";
}

}  // namespace loom::test
