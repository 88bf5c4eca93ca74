#include <string>

#include <gmock/gmock.h>

#include "corvane/agent/runtime/cli/session_logs.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::agent {
namespace {

// The agent writes its bucket, and may keep exchanging a log or, were it to reach it, the bucket
// itself with a link to the same name outside: no outside name is collected, nothing outside is
// opened.
TEST(SessionLogs, NeverCollectsWhatLiesOutsideWhenTheAgentSwapsALinkIn) {
  const test::TempDir dir;
  dir.Write("projects/-work/s.jsonl", "{}\n");
  const test::Outside outside(dir.Path("outside"),
                              {"-work/s.jsonl", fmt::format("-work/{}.jsonl", test::kOutsideName)});
  for (const std::string_view swapped : {"-work/s.jsonl", "-work"}) {
    SCOPED_TRACE(swapped);
    int seen = 0;
    EXPECT_EQ(test::Faults(test::CallWhileSwapped(
                  dir.Path("projects"), outside, swapped,
                  [&]() -> Result<std::string> {
                    std::string shown;
                    for (const SessionLogFile& log : CollectSessionLogs(dir.Path("projects"))) {
                      seen += log.path == dir.Path("projects/-work/s.jsonl");
                      shown += log.path + "\n";
                    }
                    return shown;
                  })),
              "");
    EXPECT_GT(seen, 0) << "the log is found while it is in its place";
  }
}

}  // namespace
}  // namespace loom::corvane::agent
