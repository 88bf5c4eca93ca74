#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/os/file.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "testing/basics/assertions.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

namespace fs = std::filesystem;

// What lies outside the folder: a file of the same name as one inside, and one of its own name.
constexpr std::string_view kSecret = "secret-secret";

// A folder beside one that it must never reach, with links of every kind in it.
class Tree {
 public:
  Tree() {
    dir_.Write("root/sub/file.txt", "inside");
    dir_.Write("outside/file.txt", kSecret);
    dir_.Write("outside/secret.txt", kSecret);
    fs::permissions(dir_.Path("outside/file.txt"), fs::perms(0600));
    fs::create_symlink("sub/file.txt", dir_.Path("root/same.txt"));
    fs::create_symlink("../outside", dir_.Path("root/up"));
    fs::create_symlink(dir_.Path("outside"), dir_.Path("root/absolute"));
    fs::create_symlink(dir_.Path("outside/file.txt"), dir_.Path("root/absolute.txt"));
    fs::create_symlink(dir_.Path("outside/new.txt"), dir_.Path("root/dangling.txt"));
  }

  std::string root() const { return dir_.Path("root"); }
  std::string Path(std::string_view relative) const { return dir_.Path(relative); }
  void Write(std::string_view relative, std::string_view text) const { dir_.Write(relative, text); }

  // Every name, mode and byte outside the folder.
  std::string Outside() const { return Seen("outside"); }
  // The same of `relative`, a folder of the tree.
  std::string Seen(std::string_view relative) const {
    std::string seen;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path(relative))) {
      const auto status = fs::symlink_status(entry.path());
      seen +=
          fmt::format("{} {:o} {}\n", entry.path().string(), static_cast<int>(status.permissions()),
                      fs::is_regular_file(status) ? dir_.Read(entry.path().string()) : "");
    }
    return seen;
  }

 private:
  test::TempDir dir_;
};

int OpenDescriptors() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// What a call gave: the text read or the names listed, or its failure.
std::string Shown(const Result<std::string>& result) {
  if (!result) {
    if (result.error().Is(kErrLeadsOutOfFolder)) return "leads out";
    if (result.error().Is(ErrorKind::kNotFound)) return "not found";
    if (result.error().Is(kErrLinkNotFollowed)) return "not followed";
    return result.error().text();
  }
  return *result;
}

std::string Names(const std::vector<FileInfo>& entries) {
  std::string names;
  for (const FileInfo& entry : entries) names += entry.name + " ";
  return names;
}

// An operation of Folder on one path below the folder, as the tests call it.
struct Operation {
  std::string_view name;
  std::function<Result<std::string>(const Folder&, const std::string&)> call;
  // Makes the folders missing on the way.
  bool makes_folders = false;
};

Result<std::string> Done(Result<void> result) {
  if (!result) return std::unexpected(result.error());
  return "ok";
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"Read", [](const Folder& f, const std::string& p) { return f.Read(p); }},
      {"ReadPart", [](const Folder& f, const std::string& p) { return f.ReadPart(p, 64); }},
      {"ReadChunks",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         std::string read;
         TRY(f.ReadChunks(p, [&](std::string_view chunk) -> Result<void> {
           read += chunk;
           return {};
         }));
         return read;
       }},
      {"Write", [](const Folder& f, const std::string& p) { return Done(f.Write(p, "inside")); }},
      {"Append", [](const Folder& f, const std::string& p) { return Done(f.Append(p, "")); }},
      {"WriteAtomic",
       [](const Folder& f, const std::string& p) { return Done(f.WriteAtomic(p, "inside")); }},
      {"CopyFrom",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         File from = TRY(f.Open("sub/file.txt"));
         return Done(f.CopyFrom(from, p));
       }},
      {"Stat",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         const FileInfo info = TRY(f.Stat(p));
         return fmt::format("{} bytes", info.size);
       }},
      {"StatLink",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         const FileInfo info = TRY(f.StatLink(p));
         return info.is_symlink() ? "link" : fmt::format("{} bytes", info.size);
       }},
      {"List",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         return Names(TRY(f.List(DirName(p))));
       }},
      {"Walk",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         std::string names;
         TRY(f.Walk(DirName(p), [&](const FileInfo& entry) {
           names += entry.path + " ";
           return WalkStep::kContinue;
         }));
         return names;
       }},
      {"Below",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         return TRY(f.Below(DirName(p))).Read(BaseName(p));
       }},
      {"MakeDirectories",
       [](const Folder& f, const std::string& p) {
         return Done(f.MakeDirectories(DirName(p) + "/made/deeper"));
       },
       true},
      {"MakeDirectory+Remove",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         TRY(f.MakeDirectory(DirName(p) + "/one"));
         return Done(f.Remove(DirName(p) + "/one"));
       }},
      {"WriteExclusive+Remove",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         TRY(f.WriteExclusive(DirName(p) + "/new.txt", "inside"));
         return Done(f.Remove(DirName(p) + "/new.txt"));
       }},
      {"Rename",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         TRY(f.Write(DirName(p) + "/a.txt", "inside"));
         return Done(f.Rename(DirName(p) + "/a.txt", DirName(p) + "/b.txt"));
       }},
      {"RemoveAll",
       [](const Folder& f, const std::string& p) -> Result<std::string> {
         TRY(f.MakeDirectories(DirName(p) + "/tree/below"));
         TRY(f.Write(DirName(p) + "/tree/below/file.txt", "inside"));
         return Done(f.RemoveAll(DirName(p) + "/tree"));
       },
       true},
      {"SetMode", [](const Folder& f, const std::string& p) { return Done(f.SetMode(p, 0644)); }},
  };
  return operations;
}

// What differs from the expected outcomes of `operation`, in a folder that follows `links`, on
// every kind of path, one line each; empty when nothing does.
std::string Faults(const Tree& tree, const Operation& operation, Folder::Links links) {
  // These act on the last element itself, or only on the folder that holds it.
  static const std::set<std::string_view> kSpareTheLast = {
      "StatLink",
      "List",
      "Walk",
      "MakeDirectories",
      "MakeDirectory+Remove",
      "WriteExclusive+Remove",
      "Rename",
      "RemoveAll",
      "WriteAtomic",
  };
  struct Case {
    std::string relative;
    // "ok", "leads out", "not found" or "not followed", where links stay inside and where none
    // is followed; nothing for a case left out.
    std::string_view inside;
    std::string_view none;
    bool link_at_the_end = false;
  };
  const std::vector<Case> cases = {
      {"sub/file.txt", "ok", "ok"},
      {"sub/../sub/file.txt", "ok", "ok"},
      {"in/file.txt", "ok", "not followed"},
      {"up/file.txt", "leads out", "not followed"},
      {"absolute/file.txt", "leads out", "not followed"},
      {"loop/file.txt", "", "not followed"},
      {"../outside/file.txt", "leads out", "leads out"},
      {tree.Path("outside/file.txt"), "leads out", "leads out"},
      {"missing/file.txt", "not found", "not found"},
      // Last, as WriteAtomic replaces them.
      {"sub/link.txt", "ok", "not followed", true},
      {"dangling.txt", "leads out", "not followed", true},
  };
  const std::string before = tree.Outside();
  std::string faults;
  for (const Case& tried : cases) {
    std::string_view want = links == Folder::Links::kNone ? tried.none : tried.inside;
    if (want.empty()) continue;
    if (operation.makes_folders && want == "not found") want = "ok";
    if (tried.link_at_the_end && kSpareTheLast.contains(operation.name)) want = "ok";
    const Folder folder = MUST(Folder::Hold(tree.root(), links));
    const auto result = operation.call(folder, tried.relative);
    const std::string shown = Shown(result);
    const std::string got = result ? "ok" : shown;
    if (got != want || shown.contains("secret")) {
      faults += fmt::format("{} {}: {} where {} was expected\n", operation.name, tried.relative,
                            shown, want);
    }
  }
  if (tree.Outside() != before)
    faults += fmt::format("{} changed the outside folder\n", operation.name);
  return faults;
}

using Trees = std::vector<std::unique_ptr<Tree>>;

// A tree for each operation, with links inside to a file, to a folder and to itself.
Trees MakeTrees() {
  Trees trees;
  for (size_t index = 0; index < Operations().size(); ++index) {
    const Tree& tree = *trees.emplace_back(std::make_unique<Tree>());
    fs::create_symlink("file.txt", tree.Path("root/sub/link.txt"));
    fs::create_directory_symlink("sub", tree.Path("root/in"));
    fs::create_symlink("loop", tree.Path("root/loop"));
  }
  return trees;
}

// The same for every operation.
std::string Faults(const Trees& trees, Folder::Links links) {
  std::string faults;
  for (size_t index = 0; index < Operations().size(); ++index) {
    faults += Faults(*trees[index], Operations()[index], links);
  }
  return faults;
}

// Runs `check`, which gives its faults, in a child whose kernel seems to lack openat2.
void ExpectNoFaultsWithoutOpenat2(const std::function<std::string()>& check) {
  EXPECT_EXIT(
      {
        test::DenyOpenat2();
        const std::string faults = check();
        std::fputs(faults.c_str(), stderr);
        std::_Exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class FolderCalls : public ::testing::TestWithParam<Folder::Links> {};

TEST_P(FolderCalls, FollowOnlyTheLinksThatTheFolderFollows) {
  const Trees trees = MakeTrees();
  EXPECT_EQ(Faults(trees, GetParam()), "");
}

TEST_P(FolderCalls, FollowOnlyTheLinksThatTheFolderFollowsWhereTheKernelLacksTheCall) {
  const Trees trees = MakeTrees();
  ExpectNoFaultsWithoutOpenat2([&] { return Faults(trees, GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Folder, FolderCalls,
                         ::testing::Values(Folder::Links::kInside, Folder::Links::kNone),
                         [](const auto& info) {
                           return info.param == Folder::Links::kNone ? "FollowingNoLink"
                                                                     : "FollowingLinksInside";
                         });

// Whether it succeeded, or why not.
template <typename T>
Result<void> Outcome(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// What differs from creating through links at the end of the path: one that leads out creates
// nothing there, one that stays inside creates what it names.
std::string CreationFaults(const Tree& tree) {
  std::string faults;
  const Folder folder = MUST(Folder::Hold(tree.root()));
  fs::create_symlink("sub/made.txt", tree.Path("root/inside.txt"));
  const std::vector<std::pair<std::string_view, Result<void>>> outs = {
      {"Write", folder.Write("dangling.txt", "x")},
      {"Append", folder.Append("dangling.txt", "x")},
      {"WriteExclusive", folder.WriteExclusive("dangling.txt", "x")},
      {"Open", Outcome(folder.Open("dangling.txt", File::Access::kTruncate))},
      {"MakeDirectories", folder.MakeDirectories("up/made")},
      {"Stat", Outcome(folder.Stat("dangling.txt"))},
  };
  for (const auto& [name, result] : outs) {
    if (result || !(result.error().Is(kErrLeadsOutOfFolder) ||
                    result.error().Is(ErrorKind::kAlreadyExists))) {
      faults += fmt::format("{} through a link out: {}\n", name, Shown(Done(result)));
    }
  }
  if (fs::exists(tree.Path("outside/new.txt")) || fs::exists(tree.Path("outside/made"))) {
    faults += "made something outside\n";
  }
  if (!folder.Write("inside.txt", "inside") || Shown(folder.Read("sub/made.txt")) != "inside" ||
      !MUST(folder.StatLink("inside.txt")).is_symlink()) {
    faults += "wrote not through a link inside\n";
  }
  return faults;
}

TEST(Folder, CreatesOnlyWhatLinksInsideTheFolderName) {
  const Tree tree;
  EXPECT_EQ(CreationFaults(tree), "");
}

TEST(Folder, CreatesOnlyWhatLinksInsideTheFolderNameWhereTheKernelLacksTheCall) {
  const Tree tree;
  ExpectNoFaultsWithoutOpenat2([&] { return CreationFaults(tree); });
}

// What is swapped for a link out of the folder while the calls run.
enum class Swapped { kFile, kFolderOnTheWay, kFolderItself };

// What differs from a race in which every operation runs for two seconds on a tree of its own
// while another thread keeps exchanging `swapped` with a link out, as a program that may write
// in the folder can: nothing outside is read, written or named, and no descriptor is left open.
// Where the folder follows no link, the file and the folder on the way are swapped for links to
// another part of the folder, "theirs", which is then no more reached than the outside; the
// folder itself still for one out.
std::string RaceFaults(Swapped swapped, Folder::Links links) {
  struct Arena {
    Tree tree;
    std::unique_ptr<test::PathExchanger> exchanger;
    bool theirs = false;  // Whether the links lead there.
    std::string before;
    int done = 0;
    int refused = 0;
    std::string faults;
  };
  const int descriptors = OpenDescriptors();
  std::vector<std::unique_ptr<Arena>> arenas;
  std::vector<Folder> folders;
  for (size_t index = 0; index < Operations().size(); ++index) {
    auto& arena = *arenas.emplace_back(std::make_unique<Arena>());
    const Tree& tree = arena.tree;
    arena.theirs = links == Folder::Links::kNone && swapped != Swapped::kFolderItself;
    if (arena.theirs) {
      tree.Write("root/theirs/file.txt", kSecret);
      tree.Write("root/theirs/secret.txt", kSecret);
    }
    arena.before = tree.Outside() + (arena.theirs ? tree.Seen("root/theirs") : "");
    folders.push_back(MUST(Folder::Hold(tree.root(), links)));
    switch (swapped) {
      case Swapped::kFile:
        fs::create_symlink(arena.theirs ? "../theirs/file.txt" : tree.Path("outside/file.txt"),
                           tree.Path("root/sub/link"));
        arena.exchanger = std::make_unique<test::PathExchanger>(tree.Path("root/sub/file.txt"),
                                                                tree.Path("root/sub/link"));
        break;
      case Swapped::kFolderOnTheWay:
        fs::create_symlink(arena.theirs ? "theirs" : tree.Path("outside"), tree.Path("root/link"));
        arena.exchanger =
            std::make_unique<test::PathExchanger>(tree.Path("root/sub"), tree.Path("root/link"));
        break;
      case Swapped::kFolderItself:
        fs::create_symlink(tree.Path("outside"), tree.Path("link"));
        arena.exchanger = std::make_unique<test::PathExchanger>(tree.root(), tree.Path("link"));
        break;
    }
  }
  {
    std::vector<std::jthread> callers;
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + std::chrono::seconds(2);
    // On a busy host a call may lose every race for a while: each goes on until it has won once.
    const auto last = now + std::chrono::seconds(30);
    for (size_t index = 0; index < arenas.size(); ++index) {
      callers.emplace_back([&, index] {
        Arena& arena = *arenas[index];
        const Operation& operation = Operations()[index];
        for (auto at = std::chrono::steady_clock::now();
             at < deadline || (arena.done == 0 && at < last);
             at = std::chrono::steady_clock::now()) {
          // The folder itself is held anew each time, by its real path, as callers do.
          std::optional<Folder> held;
          if (swapped == Swapped::kFolderItself) {
            auto again = Folder::HoldAt(arena.tree.root(), links);
            if (again) {
              held.emplace(std::move(*again));
            } else {
              ++arena.refused;
            }
          }
          const Folder& folder = held ? *held : folders[index];
          const std::string shown = Shown(operation.call(folder, "sub/file.txt"));
          const bool refused =
              shown == "leads out" || shown == "not found" || shown == "not followed";
          ++(refused ? arena.refused : arena.done);
          if ((shown.contains("secret") || shown.contains("outside") || shown.contains("theirs") ||
               shown.contains(fmt::format("{} bytes", kSecret.size()))) &&
              arena.faults.empty()) {
            arena.faults = fmt::format("{}: {}\n", operation.name, shown);
          }
        }
      });
    }
  }
  std::string faults;
  int refused = 0;
  for (size_t index = 0; index < arenas.size(); ++index) {
    Arena& arena = *arenas[index];
    arena.exchanger.reset();
    faults += arena.faults;
    refused += arena.refused;
    if (arena.done == 0) faults += fmt::format("{} never succeeded\n", Operations()[index].name);
    if (arena.tree.Outside() + (arena.theirs ? arena.tree.Seen("root/theirs") : "") !=
        arena.before) {
      faults += fmt::format("{} changed what a link names\n", Operations()[index].name);
    }
  }
  // Both states of the tree were met, so the exchanges did run between the calls.
  if (refused == 0) faults += "no call was ever refused\n";
  folders.clear();
  if (OpenDescriptors() != descriptors) {
    faults += fmt::format("{} descriptors open before, {} after\n", descriptors, OpenDescriptors());
  }
  return faults;
}

class FolderRace : public ::testing::TestWithParam<std::tuple<Swapped, Folder::Links>> {};

TEST_P(FolderRace, NeverLeavesTheFolderWhileTheTreeChanges) {
  EXPECT_EQ(std::apply(RaceFaults, GetParam()), "");
}

TEST_P(FolderRace, NeverLeavesTheFolderWhileTheTreeChangesWhereTheKernelLacksTheCall) {
  ExpectNoFaultsWithoutOpenat2([&] { return std::apply(RaceFaults, GetParam()); });
}

std::string RaceName(Swapped swapped, Folder::Links links) {
  const std::string_view suffix = links == Folder::Links::kNone ? "FollowingNoLink" : "";
  switch (swapped) {
    case Swapped::kFile:
      return fmt::format("File{}", suffix);
    case Swapped::kFolderOnTheWay:
      return fmt::format("FolderOnTheWay{}", suffix);
    case Swapped::kFolderItself:
      return fmt::format("FolderItself{}", suffix);
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(
    Folder, FolderRace,
    ::testing::Combine(::testing::Values(Swapped::kFile, Swapped::kFolderOnTheWay,
                                         Swapped::kFolderItself),
                       ::testing::Values(Folder::Links::kInside, Folder::Links::kNone)),
    [](const auto& info) { return std::apply(RaceName, info.param); });

// The calls on an entry itself act on a link, never on what it names, even where that lies inside.
TEST(Folder, EntryCallsActOnALinkItself) {
  const Tree tree;
  const std::string before = tree.Outside();
  const Folder folder = MUST(Folder::Hold(tree.root()));
  EXPECT_TRUE(MUST(folder.StatLink("absolute.txt")).is_symlink());
  EXPECT_TRUE(MUST(folder.StatLink("same.txt")).is_symlink());
  EXPECT_TRUE(MUST(folder.Stat("same.txt")).is_file());
  MUST(folder.Remove("absolute.txt"));
  MUST(folder.RemoveAll("absolute"));
  MUST(folder.Rename("up", "sub/../up2"));
  MUST(folder.WriteAtomic("dangling.txt", "inside"));
  EXPECT_FALSE(MUST(folder.StatLink("dangling.txt")).is_symlink());
  EXPECT_EQ(Shown(folder.Read("up2/file.txt")), "leads out");
  EXPECT_EQ(Shown(Done(folder.Write("up2/new.txt", "x"))), "leads out");
  EXPECT_EQ(tree.Outside(), before);
  EXPECT_EQ(Shown(folder.Read("same.txt")), "inside");
  EXPECT_TRUE(folder.RemoveAll("missing/below"));
}

// A tree removed from folders opened one below the other keeps what its links name.
TEST(Folder, RemoveAllNeverFollowsALink) {
  const Tree tree;
  const std::string before = tree.Outside();
  const Folder folder = MUST(Folder::Hold(tree.root()));
  MUST(folder.MakeDirectories("doomed/a/b"));
  MUST(folder.Write("doomed/a/b/file.txt", "inside"));
  fs::create_symlink(tree.Path("outside"), tree.Path("root/doomed/a/out"));
  fs::create_symlink("../../../sub", tree.Path("root/doomed/a/b/in"));
  MUST(folder.RemoveAll("doomed"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path("root/doomed"))));
  EXPECT_EQ(tree.Outside(), before);
  EXPECT_EQ(Shown(folder.Read("sub/file.txt")), "inside");
  EXPECT_EQ(Shown(Done(folder.Remove(""))), "remove " + tree.root() + ": invalid argument");
}

// Whether the walk and the removal of the tree below "deep" fail within a limit of a few
// descriptors more than the process holds.
bool DeepFaults(const Tree& tree, const Folder& folder) {
  const auto open = static_cast<rlim_t>(OpenDescriptors());
  const rlimit limit{.rlim_cur = open + 16, .rlim_max = open + 16};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return true;
  int seen = 0;
  const auto walked = folder.Walk("deep", [&](const FileInfo&) {
    ++seen;
    return WalkStep::kContinue;
  });
  const auto removed = folder.RemoveAll("deep");
  std::fprintf(stderr, "%d seen; %s; %s\n", seen, Shown(Done(walked)).c_str(),
               Shown(Done(removed)).c_str());
  return !walked || !removed || seen != 2002 || fs::exists(tree.Path("root/deep"));
}

// However deep the tree, a walk and a removal hold a few descriptors at a time and recurse nowhere:
// a program that may write in the folder could otherwise nest folders deeply enough for one call to
// take all that the process may open, or all of its stack.
TEST(Folder, WalksAndRemovesADeepTreeWithFewDescriptors) {
  const Tree tree;
  std::string deep = "deep";
  for (int level = 0; level < 2000; ++level) deep += "/d";
  const Folder folder = MUST(Folder::Hold(tree.root()));
  MUST(folder.MakeDirectories(deep));
  MUST(folder.Write(deep + "/file.txt", "inside"));
  EXPECT_EXIT(std::_Exit(DeepFaults(tree, folder) ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

// The memory that this process holds now, in bytes.
size_t Resident() {
  const std::string pages = MUST(ReadFile("/proc/self/statm"));
  return std::stoull(pages.substr(pages.find(' ') + 1)) * sysconf(_SC_PAGESIZE);
}

// The most memory that this process has held at once since it last cleared that mark, in bytes.
size_t Peak() {
  const std::string status = MUST(ReadFile("/proc/self/status"));
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? SIZE_MAX : std::stoull(status.substr(at + 6)) << 10;
}

// Whether the walk and the removal of a tree deeper than any path can name take more than a little
// memory beyond what the process held before; whether the walk gave a path that no call could
// take. A watch ends the process at once when the bound is passed, so that a walk that takes far
// more cannot take the host's.
bool HugeFaults(const Tree& tree, const Folder& folder) {
  constexpr size_t kBound = size_t{512} << 20;
  if (!WriteFile("/proc/self/clear_refs", "5")) return true;
  const size_t before = Resident();
  std::atomic<bool> done = false;
  std::thread watch([&] {
    while (!done) {
      if (Resident() > before + kBound) {
        std::fprintf(stderr, "more than %zu MiB taken\n", kBound >> 20);
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int seen = 0;
  size_t longest = 0;
  const auto walked = folder.Walk("deep", [&](const FileInfo& entry) {
    ++seen;
    longest = std::max(longest, entry.path.size());
    return WalkStep::kContinue;
  });
  const auto removed = folder.RemoveAll("deep");
  done = true;
  watch.join();
  const size_t taken = Peak() - before;
  std::fprintf(stderr, "%d seen, longest %zu, %zu MiB taken; %s; %s\n", seen, longest, taken >> 20,
               Shown(Done(walked)).c_str(), Shown(Done(removed)).c_str());
  return !walked || !removed || seen < 100 || longest >= PATH_MAX || taken > kBound ||
         fs::exists(tree.Path("root/deep"));
}

// A program that may write in the folder can nest folders far deeper than a path can name (one
// below the other, each from the one above). A walk and a removal of such a tree keep what grows
// with its depth, never with its square, which would take gigabytes here; a walk gives no entry
// whose path is too long for any call.
TEST(Folder, WalksAndRemovesATreeDeeperThanAPathCanNameInLittleMemory) {
  const Tree tree;
  const Folder folder = MUST(Folder::Hold(tree.root()));
  MUST(folder.MakeDirectory("deep"));
  // Made as such a program makes it, each folder from the one above.
  int here = open(tree.Path("root/deep").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string name(20, 'd');
  for (int level = 0; level < 12000 && here >= 0; ++level) {
    mkdirat(here, name.c_str(), 0755);
    const int below = openat(here, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(here);
    here = below;
  }
  ASSERT_GE(here, 0);
  close(here);
  EXPECT_EXIT(std::_Exit(HugeFaults(tree, folder) ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

// Nests `levels` folders named `name` below the folder `top`, each made from the one above as a
// program may make them, however long their path grows, and writes `bytes` into a file "end" in
// the last one.
void Nest(const std::string& top, int levels, const std::string& name, size_t bytes = 0) {
  int here = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && here >= 0; ++level) {
    mkdirat(here, name.c_str(), 0755);
    const int below = openat(here, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(here);
    here = below;
  }
  ASSERT_GE(here, 0);
  const int end = openat(here, "end", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  close(here);
  ASSERT_GE(end, 0);
  const std::string chunk(bytes, 'x');
  EXPECT_EQ(write(end, chunk.data(), chunk.size()), std::ssize(chunk));
  close(end);
}

// A count takes in every entry, however long its path, and a file of several names once; links
// are counted as themselves, never followed, also where they lead out of the folder.
TEST(Folder, CountsEveryEntryHoweverLongItsPathAndFollowsNoLink) {
  const Tree tree;
  tree.Write("outside/big", std::string(2 << 20, 'x'));
  tree.Write("root/one", std::string(1 << 20, 'x'));
  fs::create_hard_link(tree.Path("root/one"), tree.Path("root/two"));
  MUST(Folder::Hold(tree.root()).value().MakeDirectory("deep"));
  // 20 folders of 250 characters: a path of more than 5,000, past what any call takes.
  Nest(tree.Path("root/deep"), 20, std::string(250, 'd'), 3 << 20);

  const Holding held = MUST(MUST(Folder::Hold(tree.root())).Count());
  EXPECT_EQ(held.uncounted, "");
  // sub, sub/file.txt, five links, one, two, deep, its 20 folders and their end.
  EXPECT_EQ(held.entries, 31U);
  EXPECT_GE(held.bytes, uint64_t{4} << 20);
  EXPECT_LT(held.bytes, (uint64_t{4} << 20) + (uint64_t{512} << 10)) << "nothing outside counted";
}

// What is left out is neither counted nor looked into, at any depth; a count ends once past the
// entries that it is to count, or when asked to; and a tree deeper than a count goes is
// uncounted, never taken as empty.
TEST(Folder, CountsNothingLeftOutAndEndsPastDepthOrEntries) {
  const Tree tree;
  const Folder folder = MUST(Folder::Hold(tree.root()));
  MUST(folder.MakeDirectory("deep"));
  Nest(tree.Path("root/deep"), 3, "level", 1 << 20);
  const Holding all = MUST(folder.Count());
  EXPECT_EQ(all.entries, 12U);  // sub, its file, five links, deep, three levels, end
  EXPECT_GE(all.bytes, uint64_t{1} << 20);

  const Holding left = MUST(folder.Count({
      tree.Path("root/sub"),
      tree.Path("root/deep/level/level") + "/",  // named as a folder
      tree.Path("outside"),                      // not below it: changes nothing
      tree.Path("root/same.txt"),
  }));
  EXPECT_EQ(left.uncounted, "");
  EXPECT_EQ(left.entries, 6U);  // four links, deep, its level
  EXPECT_LT(left.bytes, uint64_t{1} << 20);

  EXPECT_EQ(MUST(folder.Count({}, {}, 4)).entries, 5U);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_LT(MUST(folder.Count({}, stopped.get_token())).entries, all.entries);

  // As deep as a count goes, and a level deeper.
  const std::string chain = tree.Path("root/chain");
  MUST(folder.MakeDirectory("chain"));
  Nest(chain, Folder::kDeepestCount - 1, "c", 1 << 20);
  const Holding deepest = MUST(folder.Count());
  EXPECT_EQ(deepest.uncounted, "");
  EXPECT_EQ(deepest.entries, all.entries + Folder::kDeepestCount + 1);
  EXPECT_GE(deepest.bytes, uint64_t{2} << 20);
  Nest(chain, Folder::kDeepestCount, "c");
  const Holding deeper = MUST(folder.Count());
  EXPECT_THAT(deeper.uncounted, ::testing::HasSubstr("lies deeper than 512 folders"));
  EXPECT_THAT(deeper.uncounted, ::testing::HasSubstr(tree.Path("root/chain/c/c/c/")));
}

// A held folder stays the one held, whatever is done to its path; its descriptor name too.
TEST(Folder, AHeldFolderIsTheOneFoundAtItsRealPath) {
  const Tree tree;
  fs::create_symlink(tree.root(), tree.Path("linked_root"));
  EXPECT_FALSE(Folder::HoldAt(tree.Path("linked_root")));
  const Folder held = MUST(Folder::HoldAt(tree.root()));
  const Folder sub = MUST(held.Below("sub"));
  EXPECT_EQ(sub.path(), tree.root() + "/sub");
  fs::rename(tree.root(), tree.Path("moved"));
  fs::create_directory_symlink(tree.Path("outside"), tree.root());
  EXPECT_EQ(Shown(held.Read("sub/file.txt")), "inside");
  EXPECT_EQ(Shown(sub.Read("file.txt")), "inside");
  EXPECT_EQ(Shown(held.Read("secret.txt")), "not found");
  EXPECT_EQ(MUST(ReadFile(held.descriptor_path() + "/sub/file.txt")), "inside");
  EXPECT_EQ(Names(MUST(held.List())), "absolute absolute.txt dangling.txt same.txt sub up ");
  std::vector<std::string> walked;
  MUST(held.Walk("", [&](const FileInfo& entry) {
    walked.push_back(entry.path.substr(tree.root().size()));
    return entry.name == "sub" ? WalkStep::kSkipDirectory : WalkStep::kContinue;
  }));
  EXPECT_EQ(walked, (std::vector<std::string>{"", "/absolute", "/absolute.txt", "/dangling.txt",
                                              "/same.txt", "/sub", "/up"}));
}

// Entries that a folder with an owner creates are given to it; those already there keep theirs.
TEST(Folder, GivesWhatItCreatesToItsOwner) {
  ASSERT_EQ(geteuid(), 0U) << "only root may give files away; run the tests as root, as CI does";
  const Tree tree;
  const Owner owner{.uid = 4321, .gid = 4322};
  const Folder folder = MUST(MUST(Folder::Hold(tree.root())).OwnedBy(owner));
  MUST(folder.Write("new.txt", "x"));
  MUST(folder.Write("sub/file.txt", "x"));
  MUST(folder.WriteAtomic("atomic.txt", "x"));
  MUST(folder.Append("appended.txt", "x"));
  MUST(folder.MakeDirectories("a/b"));
  const auto owned = [&](std::string_view relative) {
    struct stat status{};
    if (lstat(tree.Path(fmt::format("root/{}", relative)).c_str(), &status) != 0) return false;
    return static_cast<int>(status.st_uid) == owner.uid &&
           static_cast<int>(status.st_gid) == owner.gid;
  };
  for (const char* relative : {"new.txt", "atomic.txt", "appended.txt", "a", "a/b"}) {
    EXPECT_TRUE(owned(relative)) << relative;
  }
  EXPECT_FALSE(owned("sub/file.txt"));
  MUST(folder.SetOwner("same.txt", owner));
  EXPECT_TRUE(owned("same.txt"));
  EXPECT_FALSE(owned("sub/file.txt"));
  EXPECT_EQ(MUST(folder.Below("a")).owner().value().uid, owner.uid);
}

}  // namespace
}  // namespace loom::os
