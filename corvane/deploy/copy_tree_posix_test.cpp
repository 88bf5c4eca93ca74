#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "corvane/deploy/copy_tree.h"
#include "testing/basics/assertions.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::deploy {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each file below `folder` as "name mode contents", a line each in name order.
std::string Listing(const std::string& folder) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const os::FileInfo file = MUST(os::StatLink(entry.path().string()));
    lines.push_back(fmt::format("{} {:o} {}", fs::relative(entry.path(), folder).string(),
                                file.mode, MUST(os::ReadFile(file.path))));
  }
  std::ranges::sort(lines);
  return Join(lines, "\n");
}

TEST(CopyTree, CopiesFilesWithTheirModesAndLeavesTheLinksOut) {
  const test::TempDir dir;
  fs::permissions(dir.Write("site/index.html", "page"), fs::perms(0600));
  fs::permissions(dir.Write("site/assets/run", "program"), fs::perms(0700));
  fs::create_symlink("index.html", dir.Path("site/same.html"));
  fs::create_symlink(dir.Write("secret.txt", "secret"), dir.Path("site/assets/leak.txt"));
  fs::create_directory_symlink(dir.path(), dir.Path("site/up"));

  ASSERT_OK(CopyDir(dir.Path("site"), dir.Path("copy")));
  EXPECT_EQ(Listing(dir.Path("copy")), "assets/run 700 program\nindex.html 600 page");
  ASSERT_OK(CopyRegularFile(dir.Path("site/assets/run"), dir.Path("copy/program")));
  EXPECT_EQ(Listing(dir.Path("copy")),
            "assets/run 700 program\nindex.html 600 page\nprogram 700 program");
}

TEST(CopyTree, RefusesWhatIsNoFolderOrNoRegularFile) {
  const test::TempDir dir;
  dir.Write("site/index.html", "page");
  fs::create_directory(dir.Path("pipe"));
  ASSERT_EQ(mkfifo(dir.Path("pipe/fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(dir.Path("site"), dir.Path("linked_site"));
  fs::create_symlink(dir.Path("site/index.html"), dir.Path("linked.html"));
  struct Case {
    Result<void> copied;
    std::string want;
  };
  const Case cases[] = {
      {CopyDir(dir.Path("site/index.html"), dir.Path("a")),
       fmt::format("source {} is not a directory", Quote(dir.Path("site/index.html")))},
      {CopyDir(dir.Path("linked_site"), dir.Path("b")),
       fmt::format("source {} is not a directory", Quote(dir.Path("linked_site")))},
      {CopyDir(dir.Path("missing"), dir.Path("c")), "stat source: lstat"},
      {CopyDir(dir.Path("pipe"), dir.Path("d")),
       fmt::format("read source: {} is not a regular file", Quote(dir.Path("pipe/fifo")))},
      {CopyRegularFile(dir.Path("linked.html"), dir.Path("e")),
       fmt::format("read source: {} is not a regular file", Quote(dir.Path("linked.html")))},
      {CopyRegularFile(dir.Path("site/index.html"), dir.Path("missing/f")), "write target: open"},
  };
  for (const Case& c : cases) EXPECT_THAT(test::ErrorText(c.copied), HasSubstr(c.want));
}

struct RaceTally {
  int inside = 0;   // copies that hold the page from the source
  int without = 0;  // copies without it, or that failed
  int outside = 0;  // copies that hold the secret
};

// Copies the site at `source` while another thread keeps exchanging `swapped` (the page, a folder
// on the way to it, the site itself or a folder above it) with a link to the same name outside, as
// a program of the project that still runs during the deploy can.
RaceTally Race(const test::TempDir& dir, std::string_view source, std::string_view swapped,
               const std::string& outside) {
  const std::string inside = dir.Path(std::string(swapped));
  const std::string link = dir.Path("link");
  fs::create_symlink(outside, link);
  RaceTally tally;
  const test::PathExchanger swapper(inside, link);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    const Result<void> copied = CopyDir(dir.Path(std::string(source)), dir.Path("copy"));
    // A copy refused at once makes no folder.
    const std::string listing = fs::exists(dir.Path("copy")) ? Listing(dir.Path("copy")) : "";
    if (listing.contains("secret")) {
      ++tally.outside;
    } else if (copied && listing.contains("page.html")) {
      ++tally.inside;
    } else {
      ++tally.without;
    }
    MUST(os::RemoveAll(dir.Path("copy")));
  }
  return tally;
}

void ExpectNoSecretIsCopied(const RaceTally& tally) {
  const std::string seen = fmt::format("{} copies with the page, {} without, {} with the secret",
                                       tally.inside, tally.without, tally.outside);
  EXPECT_EQ(tally.outside, 0) << seen;
  // Both states of the source were met, so the exchanges did run between the copies.
  EXPECT_GT(tally.inside, 0) << seen;
  EXPECT_GT(tally.without, 0) << seen;
}

TEST(CopyTree, NeverCopiesAFileThatIsSwappedForALinkOut) {
  const test::TempDir dir;
  dir.Write("site/index.html", "home");
  dir.Write("site/page.html", "page");
  ExpectNoSecretIsCopied(
      Race(dir, "site", "site/page.html", dir.Write("outside/page.html", "secret")));
}

TEST(CopyTree, NeverCopiesThroughAFolderThatIsSwappedForALinkOut) {
  const test::TempDir dir;
  dir.Write("site/index.html", "home");
  dir.Write("site/assets/page.html", "page");
  dir.Write("outside/page.html", "secret");
  ExpectNoSecretIsCopied(Race(dir, "site", "site/assets", dir.Path("outside")));
}

TEST(CopyTree, NeverCopiesFromOutsideWhenTheSourceOrAFolderAboveItIsSwappedForALink) {
  for (const auto& [source, swapped] : {std::pair{"site", "site"}, {"work/site", "work"}}) {
    const test::TempDir dir;
    dir.Write(fmt::format("{}/index.html", source), "home");
    dir.Write(fmt::format("{}/page.html", source), "page");
    // The same names outside, as a program of the project can plant them.
    dir.Write(fmt::format("outside/{}/page.html", source), "secret");
    dir.Write(fmt::format("outside/{}/index.html", source), "secret");
    SCOPED_TRACE(swapped);
    ExpectNoSecretIsCopied(
        Race(dir, source, swapped, dir.Path(fmt::format("outside/{}", swapped))));
  }
}

// Each name below `folder`, files and folders alike.
std::string Names(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return "";
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  return Join(names, "\n");
}

TEST(CopyTree, NeverNamesWhatLiesOutsideWhenAFolderIsSwappedForALinkOut) {
  for (const std::string_view swapped : {"site", "site/assets"}) {
    SCOPED_TRACE(swapped);
    const test::TempDir dir;
    dir.Write("site/index.html", "home");
    dir.Write("site/assets/page.html", "page");
    // Only folders, which the copy would make, and one file, whose name a failure would give.
    fs::create_directories(dir.Path("outside/hidden-folder/hidden-inner"));
    dir.Write("outside/hidden-file", "secret");
    fs::create_symlink(dir.Path("outside"), dir.Path("link"));
    int named = 0;
    int inside = 0;
    {
      const test::PathExchanger swapper(dir.Path(std::string(swapped)), dir.Path("link"));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < deadline) {
        const Result<void> copied = CopyDir(dir.Path("site"), dir.Path("copy"));
        const std::string seen = test::ErrorText(copied) + Names(dir.Path("copy"));
        if (seen.contains("hidden-")) ++named;
        if (copied && seen.contains("page.html")) ++inside;
        MUST(os::RemoveAll(dir.Path("copy")));
      }
    }
    EXPECT_EQ(named, 0) << inside << " whole copies";
    EXPECT_GT(inside, 0);
  }
}

}  // namespace
}  // namespace loom::corvane::deploy
