#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "corvane/agent/runtime/cli/session_logs.h"
#include "testing/basics/assertions.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::agent {
namespace {

// The agent writes its bucket, and may keep exchanging a log or, were it to reach it, the bucket
// itself with a link to the same name outside or in another bucket: nothing of theirs is
// collected, listed, read or even opened.
TEST(SessionLogs, NeverReachesWhatLiesOutsideOrInAnotherBucketWhenTheAgentSwapsALinkIn) {
  const test::TempDir dir;
  const std::string projects = dir.Path("projects");
  dir.Write("projects/-work/s.jsonl", "{}\n");
  const std::vector<std::string> theirs = {"-work/s.jsonl",
                                           fmt::format("-work/{}.jsonl", test::kOutsideName)};
  // Theirs lies a folder below their bucket, which is listed as any other.
  for (const std::string& place : {dir.Path("outside"), dir.Path("projects/-theirs/logs")}) {
    const test::Outside outside(place, theirs);
    for (const std::string_view swapped : {"-work/s.jsonl", "-work"}) {
      SCOPED_TRACE(fmt::format("{} for a link to {}", swapped, place));
      int seen = 0;
      int read = 0;
      EXPECT_EQ(test::Faults(test::CallWhileSwapped(
                    projects, outside, swapped,
                    [&]() -> Result<std::string> {
                      std::string shown;
                      for (const SessionLogFile& log : CollectSessionLogs(projects)) {
                        if (log.bucket != "-work") continue;  // Another's, found where it lies.
                        seen += log.path == dir.Path("projects/-work/s.jsonl");
                        shown += log.path + "\n";
                      }
                      for (const SessionLogFile& log :
                           TRY(SessionLogsSince({projects, "-work", Time()}, 0s))) {
                        shown += log.path + "\n";
                      }
                      os::File log = TRY(OpenSessionLog(projects, projects + "/-work/s.jsonl"));
                      const std::string text = TRY(os::ReadFile(log));
                      read += text == "{}\n";
                      return shown + text;
                    },
                    test::Within::kNothing)),
                "");
      EXPECT_GT(seen, 0) << "the log is found while it is in its place";
      EXPECT_GT(read, 0) << "the log is read while it is in its place";
    }
  }
}

// A log that is a link, or lies below one, is read nowhere, not even in its own bucket or where
// the link leads in a loop.
TEST(SessionLogs, OpensNoLogThroughALink) {
  const test::TempDir dir;
  const std::string projects = dir.Path("projects");
  dir.Write("projects/-work/s.jsonl", "{}\n");
  dir.Write("projects/-theirs/s.jsonl", "theirs\n");
  namespace fs = std::filesystem;
  fs::create_symlink("s.jsonl", dir.Path("projects/-work/same.jsonl"));
  fs::create_symlink("../-theirs/s.jsonl", dir.Path("projects/-work/theirs.jsonl"));
  fs::create_symlink("loop.jsonl", dir.Path("projects/-work/loop.jsonl"));
  fs::create_directory_symlink("../-theirs", dir.Path("projects/-work/sub"));
  fs::create_directory_symlink("-theirs", dir.Path("projects/-linked"));
  for (const char* log : {"-work/same.jsonl", "-work/theirs.jsonl", "-work/loop.jsonl",
                          "-work/sub/s.jsonl", "-linked/s.jsonl"}) {
    SCOPED_TRACE(log);
    const auto opened = OpenSessionLog(projects, fmt::format("{}/{}", projects, log));
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().Is(os::kErrLinkNotFollowed)) << opened.error().text();
  }
  EXPECT_THAT(SessionLogsSince({projects, "-linked", Time()}, 0s).error().text(),
              testing::HasSubstr("not followed"));
  os::File log = MUST(OpenSessionLog(projects, projects + "/-work/s.jsonl"));
  EXPECT_EQ(MUST(os::ReadFile(log)), "{}\n");
}

// A program of the project keeps exchanging its log with a FIFO: what is read is the log, or
// nothing, never the FIFO, also where it is swapped in between the look and the open.
TEST(SessionLogs, ReadsNoFifoSwappedInForALog) {
  const test::TempDir dir;
  const std::string projects = dir.Path("projects");
  const std::string log = dir.Write("projects/-work/s.jsonl", "{}\n");
  ASSERT_EQ(mkfifo(dir.Path("projects/-work/fifo").c_str(), 0600), 0);
  int read = 0;
  int refused = 0;
  {
    const test::PathExchanger program(log, dir.Path("projects/-work/fifo"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
      auto opened = OpenSessionLog(projects, log);
      if (!opened) {
        ASSERT_TRUE(opened.error().Is(kErrNotAFile)) << opened.error().text();
        ++refused;
        continue;
      }
      ASSERT_EQ(MUST(os::ReadFile(*opened)), "{}\n");
      ++read;
    }
  }
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace loom::corvane::agent
