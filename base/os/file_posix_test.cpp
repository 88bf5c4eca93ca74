#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

using test::ErrorText;
using ::testing::ElementsAre;

TEST(File, ReadsAreBounded) {
  const test::TempDir dir;
  const std::string path = dir.Write("digits", "0123456789");
  EXPECT_EQ(MUST(ReadFile(path, 10)), "0123456789");
  EXPECT_TRUE(ReadFile(path, 9).error().Is(kErrFileTooLarge));
  EXPECT_TRUE(ReadFile("/dev/zero", 100'000).error().Is(kErrFileTooLarge));
  EXPECT_EQ(MUST(ReadFilePart(path, 3, 2)), "234");
  EXPECT_EQ(MUST(ReadFilePart(path, 30, 8)), "89");

  ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(MUST(ReadFile(dir.Path("pipe"))), "");
}

// A configuration may be named as /dev/null; a pipe of everyone's stands in for it here.
TEST(File, IsKeptFromOthersButForWhatIsNoFileOfItsOwn) {
  const test::TempDir dir;
  const std::string file = dir.Write("config.yaml", "jwt: {secret: s}");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir.Path("shared").c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.Path("shared").c_str(), 0666), 0);
  ASSERT_EQ(symlink(dir.Path("shared").c_str(), dir.Path("named").c_str()), 0);
  for (const std::string& path : {file, dir.Path("shared"), dir.Path("named")}) {
    ASSERT_OK(KeepFromOthers(path));
  }
  EXPECT_EQ(MUST(Stat(file)).mode, 0640);
  EXPECT_EQ(MUST(Stat(dir.Path("shared"))).mode, 0666);
}

TEST(File, FailuresNameTheOperationAndThePath) {
  const test::TempDir dir;
  const std::string file = dir.Write("file", "");
  EXPECT_EQ(ErrorText(ReadFile("/no/such")), "open /no/such: no such file or directory");
  EXPECT_EQ(ErrorText(ReadFile(dir.path())), "read " + dir.path() + ": is a directory");
  EXPECT_EQ(ErrorText(WriteFile("/dev/full", "x")), "write /dev/full: no space left on device");
  EXPECT_EQ(ErrorText(MakeDirectories(file + "/a")), "mkdir " + file + ": not a directory");
  EXPECT_TRUE(Remove(dir.Path("missing")).error().Is(ErrorKind::kNotFound));
  EXPECT_FALSE(ReadFile(file + std::string("\0.png", 5)));
}

// The file that was opened, whatever its path names by now, named by that path.
TEST(File, AnOpenFileIsReadAndReplacedItself) {
  const test::TempDir dir;
  File file = MUST(File::Open(dir.Write("opened", "the opened file")));
  std::filesystem::rename(dir.Path("opened"), dir.Path("moved"));
  dir.Write("opened", "another file");

  EXPECT_EQ(MUST(ReadFilePart(file, 3, 4)), "ope");
  MUST(file.Seek(0));
  EXPECT_EQ(MUST(ReadFile(file)), "the opened file");
  File replaced = MUST(file.Reopen(File::Access::kTruncate));
  MUST(replaced.Write("replaced"));
  MUST(replaced.Close());
  EXPECT_EQ(dir.Read("moved"), "replaced");
  EXPECT_EQ(dir.Read("opened"), "another file");

  std::filesystem::remove(dir.Path("moved"));
  MUST(file.Reopen(File::Access::kTruncate));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("moved")));

  File folder = MUST(File::Open(dir.path()));
  EXPECT_EQ(ErrorText(ReadFile(folder)), "read " + dir.path() + ": is a directory");
  EXPECT_EQ(ErrorText(folder.Reopen(File::Access::kTruncate)),
            "open " + dir.path() + ": is a directory");
}

// A program can make a file of terabytes that takes no disk: all but a few bytes is a hole, which
// reads as zero bytes. SeekData finds the data beyond a hole, and a read in chunks that skips long
// holes hands on every byte of data and the length of what it skipped, without reading the rest.
TEST(File, FindsTheDataBeyondAHoleAndReadsAroundIt) {
  constexpr int64_t kHole = int64_t{1} << 40;
  const test::TempDir dir;
  const std::string path = dir.Write("sparse", "head");
  std::filesystem::resize_file(path, kHole);
  ASSERT_OK(AppendFile(path, "tail"));
  std::filesystem::resize_file(path, 2 * kHole);
  File file = MUST(File::Open(path));

  struct Case {
    int64_t offset;
    int64_t data;      // Where SeekData finds the next data.
    std::string next;  // What is read there.
  };
  for (const Case& c : std::vector<Case>{{0, 0, "head"},
                                         {2, 2, "ad"},
                                         {64 << 10, kHole, "tail"},
                                         {kHole + 1, kHole + 1, "ail"},
                                         {kHole + (64 << 10), 2 * kHole, ""},
                                         {3 * kHole, 3 * kHole, ""}}) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(MUST(file.SeekData(c.offset)), c.data);
    std::string next(4, '\0');
    next.resize(MUST(file.Read(next)));
    EXPECT_EQ(next.substr(0, next.find('\0')), c.next);
  }

  const auto start = std::chrono::steady_clock::now();
  std::string data;
  std::vector<int64_t> skipped;
  ASSERT_OK(ReadFileChunks(
      file,
      [&](std::string_view chunk) -> Result<void> {
        data += chunk;
        return {};
      },
      1 << 20,
      [&](int64_t zeros) -> Result<void> {
        skipped.push_back(zeros);
        return {};
      }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(std::ssize(data) + skipped[0] + skipped[1], 2 * kHole);
  EXPECT_EQ(data.substr(0, 4), "head");
  EXPECT_EQ(data.substr(static_cast<size_t>(kHole - skipped[0]), 4), "tail");
  std::erase(data, '\0');
  EXPECT_EQ(data, "headtail");

  // A hole shorter than what is skipped is read, as all of a file without holes is.
  const std::string small = dir.Write("small", "a");
  std::filesystem::resize_file(small, 256 << 10);
  ASSERT_OK(AppendFile(small, "b"));
  File second = MUST(File::Open(small));
  data.clear();
  ASSERT_OK(ReadFileChunks(
      second,
      [&](std::string_view chunk) -> Result<void> {
        data += chunk;
        return {};
      },
      1 << 20, [&](int64_t) -> Result<void> { return Error("skipped a short hole"); }));
  EXPECT_EQ(data, dir.Read("small"));
}

TEST(File, ExclusiveAndAtomicWrites) {
  const test::TempDir dir;
  const std::string path = dir.Path("key");
  ASSERT_OK(WriteFileExclusive(path, "first"));
  EXPECT_TRUE(WriteFileExclusive(path, "second").error().Is(ErrorKind::kAlreadyExists));
  ASSERT_OK(AppendFile(path, "!"));
  ASSERT_OK(CopyContents(path, dir.Path("copy")));
  EXPECT_EQ(dir.Read("copy"), "first!");

  ASSERT_OK(WriteFileAtomic(path, "third", kPrivateFileMode));
  EXPECT_EQ(dir.Read("key"), "third");
  EXPECT_EQ(MUST(Stat(path)).mode, kPrivateFileMode);

  ASSERT_OK(MakeDirectories(dir.Path("a/b/")));
  EXPECT_FALSE(WriteFileAtomic(dir.Path("a"), "onto a directory"));
  EXPECT_EQ(MUST(ReadDirectory(dir.path())).size(), 3u) << "a draft was left behind";
}

// Of writers that race for one name exactly one wins, and the others fail as the name is taken,
// leaving nothing of theirs; a name that something already holds, a folder or a link to nothing
// among them, is left as it is.
TEST(File, RacingExclusiveWritersLeaveOneWholeFile) {
  const test::TempDir dir;
  for (int round = 0; round < 20; ++round) {
    const std::string path = dir.Path(fmt::format("key{}", round));
    constexpr int kWriters = 8;
    std::vector<Result<void>> written(kWriters);
    {
      std::vector<std::jthread> writers;
      for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
          written[i] = WriteFileExclusive(path, std::string(1 << 16, static_cast<char>('a' + i)));
        });
      }
    }
    int winner = -1;
    for (int i = 0; i < kWriters; ++i) {
      if (written[i]) {
        EXPECT_EQ(winner, -1) << "two writers won round " << round;
        winner = i;
      } else {
        EXPECT_TRUE(written[i].error().Is(ErrorKind::kAlreadyExists)) << ErrorText(written[i]);
      }
    }
    ASSERT_NE(winner, -1);
    EXPECT_EQ(dir.Read(BaseName(path)), std::string(1 << 16, static_cast<char>('a' + winner)));
  }
  EXPECT_EQ(MUST(ReadDirectory(dir.path())).size(), 20u) << "a loser left its draft";

  ASSERT_OK(MakeDirectory(dir.Path("folder")));
  std::filesystem::create_symlink(dir.Path("nowhere"), dir.Path("dangling"));
  std::filesystem::create_symlink(dir.Path("key0"), dir.Path("linked"));
  for (const auto* name : {"folder", "dangling", "linked"}) {
    const Result<void> over = WriteFileExclusive(dir.Path(name), "over");
    EXPECT_TRUE(!over && over.error().Is(ErrorKind::kAlreadyExists)) << name;
  }
  EXPECT_FALSE(Exists(dir.Path("nowhere")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("dangling")));
  EXPECT_EQ(dir.Read("key0").size(), 1u << 16);
  EXPECT_EQ(MUST(ReadDirectory(dir.path())).size(), 23u) << "a refused write left its draft";
}

// A process ended midway through an exclusive write leaves no part of the file under its name:
// what it leaves is a draft, which RemoveDrafts clears, and the name is free for the next write.
TEST(File, AnExclusiveWriteCutShortLeavesOnlyADraft) {
  const test::TempDir dir;
  const std::string path = dir.Path("document");
  const std::string data(128 << 20, 'd');
  // Ended as soon as anything it writes has bytes in it, and before it is whole; a write that
  // ends before it is seen partway is tried again.
  pid_t writer = -1;
  bool cut = false;
  for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
    writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) _exit(WriteFileExclusive(path, data) ? 0 : 1);
    bool ended = false;
    while (!cut && !ended) {
      for (const FileInfo& entry : MUST(ReadDirectory(dir.path()))) {
        if (entry.name == "document" && entry.size != std::ssize(data)) {
          kill(writer, SIGKILL);
          waitpid(writer, nullptr, 0);
          FAIL() << "a part of the file had its name";
        }
        if (entry.name != "document" && entry.size > 0 && entry.size < std::ssize(data)) {
          ASSERT_EQ(kill(writer, SIGKILL), 0);
          cut = true;
        }
      }
      int status = 0;
      if (!cut && waitpid(writer, &status, WNOHANG) == writer) {
        ended = true;
        ASSERT_OK(Remove(path));
      }
    }
  }
  ASSERT_TRUE(cut) << "every write ended before it was seen partway";
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(Exists(path));

  // Beside the draft, one that keeps the extension of its name, names that a draft's are not, and a
  // folder named as one.
  const std::string kept_kind = DraftBeside(dir.Path("minutes.docx"));
  EXPECT_TRUE(kept_kind.ends_with(".tmp.docx")) << kept_kind;
  EXPECT_TRUE(DraftBeside(dir.Path("minutes.do-cx")).ends_with(".tmp"));
  dir.Write(BaseName(kept_kind), "cut short");
  for (const auto* name : {".0123456789ABCDEF.tmp", ".0123456789abcdef.tmp~", "x.tmp", ".tmp",
                           ".0123456789abcdef.tmp.do-cx", ".0123456789abcdef.tmp."}) {
    dir.Write(name, "kept");
  }
  ASSERT_OK(MakeDirectory(dir.Path(".0123456789abcdef.tmp")));
  ASSERT_OK(RemoveDrafts(dir.path()));
  std::vector<std::string> left;
  for (const FileInfo& entry : MUST(ReadDirectory(dir.path()))) left.push_back(entry.name);
  EXPECT_THAT(
      left, ElementsAre(".0123456789ABCDEF.tmp", ".0123456789abcdef.tmp", ".0123456789abcdef.tmp.",
                        ".0123456789abcdef.tmp.do-cx", ".0123456789abcdef.tmp~", ".tmp", "x.tmp"));
  ASSERT_OK(WriteFileExclusive(path, "whole"));
  EXPECT_EQ(dir.Read("document"), "whole");
  EXPECT_OK(RemoveDrafts(dir.Path("missing")));
}

TEST(Directory, WalksInNameOrderWithoutFollowingLinks) {
  const test::TempDir dir;
  for (const auto* name : {"b/2", "b/1", "a", "skipped/x", "y", "z"}) dir.Write(name, "");
  std::filesystem::create_symlink("b", dir.Path("link"));

  std::vector<std::string> seen;
  ASSERT_OK(Walk(dir.path(), [&](const FileInfo& entry) {
    seen.push_back(MUST(RelativePath(dir.path(), entry.path)));
    if (entry.name == "y") return WalkStep::kStop;
    return entry.name == "skipped" ? WalkStep::kSkipDirectory : WalkStep::kContinue;
  }));
  EXPECT_THAT(seen, ElementsAre(".", "a", "b", "b/1", "b/2", "link", "skipped", "y"));

  ASSERT_OK(RemoveAll(dir.Path("link")));
  EXPECT_TRUE(IsFile(dir.Path("b/1")));
}

// What is made is its maker's alone; what an earlier maker left wider is narrowed, below the root
// given, never widened, and never through a link.
TEST(Directory, IsMadeForItsUserAloneAndNarrowedBelowARoot) {
  const test::TempDir dir;
  ::umask(022);
  ASSERT_OK(MakeDirectories(dir.Path("made/deeper")));
  const auto mode = [&](std::string_view path) {
    return static_cast<int>(std::filesystem::symlink_status(dir.Path(path)).permissions());
  };
  EXPECT_EQ(mode("made"), 0700);
  EXPECT_EQ(mode("made/deeper"), 0700);

  for (const char* path : {"root", "root/open", "root/open/site", "root/sticky", "outside"}) {
    std::filesystem::create_directory(dir.Path(path));
    ASSERT_OK(SetMode(dir.Path(path), 0755));
  }
  ASSERT_OK(SetMode(dir.Path("root/sticky"), 01777));
  ASSERT_OK(SetMode(dir.Path("root/open/site"), 0700));
  std::filesystem::create_directory_symlink(dir.Path("outside"), dir.Path("root/link"));
  ASSERT_OK(NarrowDirectoryBelow(dir.Path("root"), dir.Path("root/open"), 0711));
  ASSERT_OK(NarrowDirectoryBelow(dir.Path("root"), dir.Path("root/open/site"), 0711));
  ASSERT_OK(NarrowDirectoryBelow(dir.Path("root"), dir.Path("root/sticky"), 0700));
  ASSERT_OK(NarrowDirectoryBelow(dir.Path("root"), dir.Path("root/link"), 0700));
  ASSERT_OK(NarrowDirectoryBelow(dir.Path("root"), dir.Path("root"), 0700));
  ASSERT_OK(NarrowDirectoryBelow(dir.Path("root"), dir.Path("outside"), 0700));
  ASSERT_OK(NarrowDirectoryBelow(dir.Path("root"), dir.Path("root/missing/below"), 0700));
  EXPECT_EQ(mode("root"), 0755);
  EXPECT_EQ(mode("root/open"), 0711);
  EXPECT_EQ(mode("root/open/site"), 0700);
  EXPECT_EQ(mode("root/sticky"), 01700);
  EXPECT_EQ(mode("outside"), 0755);
}

}  // namespace
}  // namespace loom::os
