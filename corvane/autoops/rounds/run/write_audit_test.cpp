#include "corvane/autoops/rounds/run/write_audit.h"

#include <gmock/gmock.h>

#include "base/json/json.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::autoops {
namespace {

TEST(WriteAuditTest, TellsOwnFilesAndMemoryFromEscapes) {
  const test::TempDir dir;
  const tools::WorkDirs dirs(dir.Path("work"));
  const std::string work_dir = MUST(dirs.EnsureTaskCodeDir("7"));
  const std::string sibling = MUST(dirs.EnsureTaskCodeDir("8")) + "/a.md";
  const std::string bucket = "logs/" + agent::SessionLogSlug(work_dir);
  const std::string foreign = dir.Path("logs/other/memory/a.md");
  const std::string loose = dir.Path(bucket + "/a.md");

  std::string log = "not json\n";
  for (const std::string& path : {std::string("src/a.md"), dir.Path(bucket + "/Memory/a.md"),
                                  foreign, loose, sibling, sibling}) {
    const Json call{{"type", "tool_use"}, {"name", "Write"}, {"input", {{"file_path", path}}}};
    log += json::Encode({{"type", "assistant"}, {"message", {{"content", Json::Array({call})}}}});
    log += "\n";
  }
  dir.Write(bucket + "/s.jsonl", log);

  const auto audit = AuditRoundWrites(dir.Path(bucket + "/s.jsonl"), {dirs, "7", work_dir});
  EXPECT_THAT(audit.red, testing::ElementsAre("cross_bucket：Write → " + foreign,
                                              "Write → " + loose, "Write → " + sibling));
  EXPECT_EQ(audit.cli_state, 1);
  EXPECT_THAT(audit.Reason(work_dir), testing::HasSubstr("检出 4 处"));
  EXPECT_EQ(AuditRoundWrites(dir.Path("missing"), {dirs, "7", work_dir}).Reason(work_dir), "");
}

}  // namespace
}  // namespace loom::corvane::autoops
