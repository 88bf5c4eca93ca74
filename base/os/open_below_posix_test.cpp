#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/os/file.h"
#include "testing/basics/assertions.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

namespace fs = std::filesystem;

// A served root beside a folder that it must not serve, with links of every kind in the root.
class Tree {
 public:
  Tree() {
    dir_.Write("root/inside/file.txt", "inside");
    dir_.Write("outside/secret.txt", "secret");
    dir_.Write("outside/file.txt", "secret");
    fs::create_symlink("inside/file.txt", dir_.Path("root/same.txt"));
    fs::create_symlink("../same.txt", dir_.Path("root/inside/back.txt"));
    fs::create_symlink("../outside", dir_.Path("root/up"));
    fs::create_symlink(dir_.Path("outside/secret.txt"), dir_.Path("root/absolute.txt"));
    fs::create_symlink(dir_.Path("root/inside/file.txt"), dir_.Path("root/absolute_in.txt"));
    fs::create_symlink("loop", dir_.Path("root/loop"));
    fs::create_symlink("root", dir_.Path("linked_root"));
  }

  std::string root() const { return dir_.Path("root"); }
  std::string Path(std::string_view relative) const { return dir_.Path(relative); }

 private:
  test::TempDir dir_;
};

// The contents of the file opened, or the last part of why it was not.
std::string Outcome(Result<File> opened) {
  if (!opened) {
    const std::string& text = opened.error().text();
    if (text.contains(": leads out of ")) return "leads out";
    return text.substr(text.rfind(": ") + 2);
  }
  std::array<char, 64> buffer{};
  const auto size = opened->Read(buffer);
  return size ? std::string(buffer.data(), *size) : test::ErrorText(size);
}

// What differs from the expected outcomes, one line each; empty when nothing does.
std::string Faults(const Tree& tree) {
  struct Case {
    std::string relative;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"inside/file.txt", "inside"},
      {"inside/../inside/file.txt", "inside"},
      {"same.txt", "inside"},
      {"inside/back.txt", "inside"},
      {"up/secret.txt", "leads out"},
      {"absolute.txt", "leads out"},
      {"absolute_in.txt", "leads out"},
      {"../outside/secret.txt", "leads out"},
      {"inside/../../outside/secret.txt", "leads out"},
      {tree.Path("outside/secret.txt"), "leads out"},
      {"missing.txt", "no such file or directory"},
      {"inside/missing/file.txt", "no such file or directory"},
      {"inside/file.txt/", "not a directory"},
      {"loop", "too many levels of symbolic links"},
  };
  std::string faults;
  for (const auto& [relative, want] : cases) {
    const std::string got = Outcome(File::OpenBelow(tree.root(), relative));
    if (got != want) faults += fmt::format("{}: {} where {} was expected\n", relative, got, want);
  }
  if (const std::string got = Outcome(File::OpenBelow(tree.Path("linked_root"), "same.txt"));
      got != "inside") {
    faults += "through a linked root: " + got + "\n";
  }
  const FileInfo info = MUST(MUST(File::OpenBelow(tree.root(), "inside/file.txt")).Info());
  if (!info.is_file() || info.size != 6 || info.modified.IsZero()) {
    faults += "the open file's own description\n";
  }
  if (!MUST(MUST(File::OpenBelow(tree.root(), ".")).Info()).is_directory()) {
    faults += "the root itself\n";
  }
  return faults;
}

struct RaceTally {
  int inside = 0;
  int refused = 0;
  int outside = 0;
};

// Opens a file through a folder that another thread keeps exchanging with a link out of the root,
// as a program that may write in the root can.
RaceTally Race(const Tree& tree) {
  const std::string folder = tree.Path("root/swapped");
  const std::string link = tree.Path("root/swapping");
  std::filesystem::create_directory(folder);
  std::ignore = WriteFile(folder + "/file.txt", "inside");
  fs::create_symlink(tree.Path("outside"), link);

  RaceTally tally;
  const test::PathExchanger swapper(folder, link);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string got = Outcome(File::OpenBelow(tree.root(), "swapped/file.txt"));
    ++(got == "inside" ? tally.inside : got == "secret" ? tally.outside : tally.refused);
  }
  return tally;
}

void ExpectRaceIsClosed(const Tree& tree) {
  const RaceTally tally = Race(tree);
  const std::string seen = fmt::format("{} opens inside, {} refused, {} outside", tally.inside,
                                       tally.refused, tally.outside);
  EXPECT_EQ(tally.outside, 0) << seen;
  // Both states of the folder were met, so the exchanges did run between the opens.
  EXPECT_GT(tally.inside, 0) << seen;
  EXPECT_GT(tally.refused, 0) << seen;
}

TEST(OpenBelow, FollowsOnlyLinksThatStayBelowTheRoot) {
  const Tree tree;
  EXPECT_EQ(Faults(tree), "");
}

TEST(OpenBelow, FollowsOnlyLinksThatStayBelowTheRootWhereTheKernelLacksTheCall) {
  const Tree tree;
  EXPECT_EXIT(
      {
        test::DenyOpenat2();
        const std::string faults = Faults(tree);
        std::fputs(faults.c_str(), stderr);
        std::_Exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OpenBelow, NeverLeavesTheRootWhileTheTreeChanges) {
  const Tree tree;
  ExpectRaceIsClosed(tree);
}

TEST(OpenBelow, NeverLeavesTheRootWhileTheTreeChangesWhereTheKernelLacksTheCall) {
  const Tree tree;
  EXPECT_EXIT(
      {
        test::DenyOpenat2();
        const RaceTally tally = Race(tree);
        std::fprintf(stderr, "%d inside, %d refused, %d outside\n", tally.inside, tally.refused,
                     tally.outside);
        std::_Exit(tally.outside == 0 && tally.inside > 0 && tally.refused > 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// What differs from opening a file 300 folders below the root, straight and through a "..", within
// a limit of a few descriptors more than the process holds.
std::string DeepFaults(const Tree& tree, const std::string& deep) {
  const auto open = static_cast<rlim_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  const rlimit limit{.rlim_cur = open + 16, .rlim_max = open + 16};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
  std::string faults;
  for (const std::string& relative : {deep + "file.txt", deep + "../d/file.txt"}) {
    const std::string got = Outcome(File::OpenBelow(tree.root(), relative));
    if (got != "inside") faults += fmt::format("...{}: {}\n", relative.substr(deep.size()), got);
  }
  return faults;
}

// However deep the tree, the lookup holds a few descriptors at a time: were it to hold one for
// each folder on the way, a program that may write in the root could nest folders deeply enough
// for one request to take all that the process may open.
TEST(OpenBelow, OpensDeepBelowTheRootWithFewDescriptorsWhereTheKernelLacksTheCall) {
  const Tree tree;
  std::string deep;
  for (int level = 0; level < 300; ++level) deep += "d/";
  MUST(MakeDirectories(tree.Path("root/" + deep)));
  MUST(WriteFile(tree.Path("root/" + deep + "file.txt"), "inside"));
  EXPECT_EXIT(
      {
        test::DenyOpenat2();
        const std::string faults = DeepFaults(tree, deep);
        std::fputs(faults.c_str(), stderr);
        std::_Exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A folder held stays the folder found where its real path said, whatever becomes of the path.
TEST(OpenBelow, AHeldFolderIsTheOneFoundAtItsRealPath) {
  const Tree tree;
  EXPECT_EQ(Outcome(File::OpenFolderAt(tree.Path("linked_root"))), "is no longer where it was");
  EXPECT_EQ(Outcome(File::OpenFolderAt(tree.Path("root/inside/file.txt"))), "not a directory");

  const File held = MUST(File::OpenFolderAt(tree.root()));
  fs::rename(tree.root(), tree.Path("moved"));
  fs::create_directory_symlink(tree.Path("outside"), tree.root());
  EXPECT_EQ(Outcome(File::OpenBelow(held, "inside/file.txt")), "inside");
  EXPECT_EQ(Outcome(File::OpenBelow(held, "up/secret.txt")), "leads out");
  EXPECT_EQ(Outcome(File::OpenBelow(held, "secret.txt")), "no such file or directory");
}

}  // namespace
}  // namespace loom::os
