/*
 * Checks how rows are grouped and summed, what the report id depends on, and when there is no
 * report. The rows come from one helper and differ only in id, round, reference, input and time,
 * so each expected value can be traced to a single row.
 */
#include "corvane/autoops/accounting/platform_report.h"

#include <algorithm>

#include "testing/basics/assertions.h"

namespace loom::corvane::autoops {
namespace {

// Higher ids get earlier creation times, so that the order of the rows and the order of their
// times differ.
model::TokenBillingRecord Row(uint64_t id, uint64_t round_id, std::string log_ref, int64_t input) {
  return {.id = id,
          .task_id = "A",
          .round_id = round_id,
          .role_id = "R",
          .log_ref = std::move(log_ref),
          .input_tokens = input,
          .created_at = Time::FromUnix(static_cast<int64_t>(1000 - id))};
}

TEST(PlatformReportTest, GroupsRowsAndCountsARepeatedRowOnce) {
  // The fourth row repeats the first and is dropped, which leaves 100 + 10 + 50 = 160. Rows 1 and
  // 3 share round 5 and make one item of 150, marked as estimated because of row 3.
  BillingRows rows = {Row(1, 5, "log", 100), Row(2, 6, "log", 10), Row(3, 5, "est:log", 50),
                      Row(1, 5, "log", 100)};
  rows[1].billed_at = Time::FromUnix(2000);
  const auto report = MUST(BuildPlatformReportRequest(" 12 ", rows)).value();
  EXPECT_EQ(report.project_id, 12U);
  EXPECT_EQ(report.input_tokens, 160);
  // Row 3 was created at 1000 - 3; row 2 ends the period, as its billing time goes before its
  // creation time.
  EXPECT_EQ(report.report_from, Time::FromUnix(997));
  EXPECT_EQ(report.report_to, Time::FromUnix(2000));
  EXPECT_EQ(json::Encode(report.items),
            R"([{"task_id":"A","round_id":"5","input_tokens":150,"output_tokens":0,)"
            R"("cache_read_tokens":0,"role_id":"R","estimated":true},)"
            R"({"task_id":"A","round_id":"6","input_tokens":10,"output_tokens":0,)"
            R"("cache_read_tokens":0,"role_id":"R"}])");
}

TEST(PlatformReportTest, IdFollowsTheRowsNotTheirOrderOrReferences) {
  const auto first = Row(1, 0, "direct:chat", 5);
  const auto second = Row(2, 0, "direct:chat", 5);
  const std::string id = PlatformReportID("12", {first, second});
  EXPECT_THAT(id, testing::MatchesRegex("tok:[0-9a-f]{32}"));
  EXPECT_EQ(id, PlatformReportID("12", {second, first}));
  EXPECT_NE(id, PlatformReportID("13", {first, second}));
  // Both rows have the same reference and tokens; only row id and creation time differ.
  EXPECT_NE(PlatformReportID("12", {first}), PlatformReportID("12", {second}));

  auto after_restore = first;  // A restored database hands out old ids again.
  after_restore.created_at += 1s;
  EXPECT_NE(PlatformReportID("12", {first}), PlatformReportID("12", {after_restore}));
}

TEST(PlatformReportTest, NeedsAPlatformProjectAndTokens) {
  // Not a number, negative, and one more than 32 bits can hold.
  for (const char* project_id : {"p-1", "-1", "4294967296"}) {
    EXPECT_FALSE(BuildPlatformReportRequest(project_id, {Row(1, 0, "log", 5)})) << project_id;
  }
  // The largest id is accepted, but a batch without tokens gives success with no report in it.
  EXPECT_FALSE(MUST(BuildPlatformReportRequest("4294967295", {Row(1, 0, "log", 0)})).has_value());
}

}  // namespace
}  // namespace loom::corvane::autoops
