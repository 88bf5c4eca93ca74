#include <string>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "base/json/json.h"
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

}  // namespace
}  // namespace loom::corvane::autoops
