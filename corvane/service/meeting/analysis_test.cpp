/*
 * Runs a table of date spellings through ParseDeadline and compares the results as RFC 3339 text
 * in UTC.
 */
#include "corvane/service/meeting/analysis.h"

#include "testing/basics/assertions.h"

namespace loom::corvane::meeting {
namespace {

TEST(MeetingAnalysisTest, DeadlinesWithoutAZoneAreUtc) {
  const std::pair<const char*, const char*> cases[] = {
      {" 2025/03/31 ", "2025-03-31T00:00:00Z"},
      {"2025-03-31 8:05", "2025-03-31T08:05:00Z"},
      {"2025/03/31 18:00", "2025-03-31T18:00:00Z"},
      {"2025-03-31T18:00:00+08:00", "2025-03-31T10:00:00Z"},
      {"2025-3-31", ""},
      {"下周五", ""}};
  // An empty expectation means no deadline. 18:00 at +08:00 comes out as 10:00Z.
  for (const auto& [text, expected] : cases) {
    const auto deadline = ParseDeadline(text);
    EXPECT_EQ(deadline ? deadline->Rfc3339(Zone::Utc()) : "", expected) << text;
  }
}

}  // namespace

}  // namespace loom::corvane::meeting
