#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/autoops/rounds/run/write_audit.h"
#include "testing/basics/assertions.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::autoops {
namespace {

std::string LogOfWrite(std::string_view path) {
  const Json call{{"type", "tool_use"}, {"name", "Write"}, {"input", {{"file_path", path}}}};
  return json::Encode({{"type", "assistant"}, {"message", {{"content", Json::Array({call})}}}}) +
         "\n";
}

// The agent keeps exchanging its round's log, or its bucket, with a link to a log outside, or in
// another bucket, that tells of a write elsewhere: the audit never reads it, nor opens theirs.
TEST(WriteAudit, NeverReadsALogThatTheAgentSwapsForALinkOutOrToAnotherBucket) {
  const test::TempDir dir;
  const tools::WorkDirs dirs(dir.Path("work"));
  const std::string work_dir = MUST(dirs.EnsureTaskCodeDir("7"));
  const std::string bucket = agent::SessionLogSlug(work_dir);
  dir.Write("logs/" + bucket + "/s.jsonl", LogOfWrite("src/a.md"));
  for (const std::string& place : {dir.Path("outside"), dir.Path("logs/-theirs")}) {
    const test::Outside outside(place, {bucket + "/s.jsonl"},
                                LogOfWrite(fmt::format("/{}/a.md", test::kOutsideName)));
    for (const std::string& swapped : {bucket + "/s.jsonl", bucket}) {
      SCOPED_TRACE(fmt::format("{} for a link to {}", swapped, place));
      EXPECT_EQ(test::Faults(test::CallWhileSwapped(
                    dir.Path("logs"), outside, swapped,
                    [&]() -> Result<std::string> {
                      return Join(AuditRoundWrites(dir.Path("logs/" + bucket + "/s.jsonl"),
                                                   {dirs, "7", work_dir})
                                      .red,
                                  "\n");
                    },
                    test::Within::kNothing)),
                "");
    }
  }
}

// The agent leaves a FIFO in the place of its round's log, which a program of the project feeds
// with a write elsewhere (and could feed for ever): the audit does not read it.
TEST(WriteAudit, ReadsNoFifoInThePlaceOfTheLog) {
  const test::TempDir dir;
  const tools::WorkDirs dirs(dir.Path("work"));
  const std::string work_dir = MUST(dirs.EnsureTaskCodeDir("7"));
  const std::string log = dir.Path("logs/" + agent::SessionLogSlug(work_dir) + "/s.jsonl");
  MUST(os::MakeDirectories(os::DirName(log)));
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  const int feeder = open(log.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(feeder, 0);
  const std::string fed = LogOfWrite("/elsewhere/a.md");
  ASSERT_EQ(write(feeder, fed.data(), fed.size()), std::ssize(fed));
  EXPECT_THAT(AuditRoundWrites(log, {dirs, "7", work_dir}).red, testing::IsEmpty());
  std::string left(fed.size() + 1, '\0');
  EXPECT_EQ(read(feeder, left.data(), left.size()), std::ssize(fed));
  close(feeder);
}

// The agent makes its round's log sparse, a hole of many GiB after a write elsewhere: the audit
// finds that write at once, and as for any line too long, reads no more of the log after the hole,
// not even the holes too short to be jumped that follow, many GiB in all, which take little disk.
TEST(WriteAudit, ReadsNoHoleOfTheLog) {
  const test::TempDir dir;
  const tools::WorkDirs dirs(dir.Path("work"));
  const std::string work_dir = MUST(dirs.EnsureTaskCodeDir("7"));
  const std::string log = dir.Write("logs/" + agent::SessionLogSlug(work_dir) + "/s.jsonl",
                                    LogOfWrite("src/a.md") + LogOfWrite("/elsewhere/a.md"));
  std::filesystem::resize_file(log, std::filesystem::file_size(log) + (uintmax_t{16} << 30));
  MUST(os::AppendFile(log, "\n" + LogOfWrite("/elsewhere/b.md")));
  const int appended = open(log.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(appended, 0);
  auto at = static_cast<off_t>(std::filesystem::file_size(log));
  for (int i = 0; i < 8192; ++i) {
    at += off_t{4} << 20;
    ASSERT_EQ(pwrite(appended, "\n", 1, at), 1);
  }
  close(appended);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(AuditRoundWrites(log, {dirs, "7", work_dir}).red,
              testing::ElementsAre("Write → /elsewhere/a.md"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace loom::corvane::autoops
