/*
 * Drives a project's round, log, report and billing routes through the API. The round test first
 * waits for a round to finish, while the billing test inserts its own rows and checks the figures
 * that follow from them.
 */
#include "corvane/model/token_billing_record.h"
#include "testing/auto_ops/auto_ops_fixture.h"

namespace loom::corvane::handler {
namespace {

using RoundApiTest = test::AutoOpsFixture;

TEST_F(RoundApiTest, ShowsARoundAndItsSessionLog) {
  AddTask();
  Start();
  const uint64_t id = AwaitRound(1).id;
  const Json rounds = Get("/rounds?status=done").Ok();
  EXPECT_EQ(rounds["per_page"], 50);
  EXPECT_EQ(rounds["list"][0]["round_no"], 1);
  EXPECT_EQ(Get(fmt::format("/logs?round_id={}", id)).Ok()["total"], 1);
  EXPECT_FALSE(Get(fmt::format("/logs/{}", id)).Ok()["events"].empty());
  EXPECT_EQ(Get("/logs/abc").code, 4000);
  EXPECT_EQ(Post("/review").Ok()["round_no"], 2);
}

TEST_F(RoundApiTest, WritesAndFindsReports) {
  const Json id = Post("/analyze", {{"type", "daily"}}).Ok()["report_id"];
  // A report_id that is no number still answers with the report just written, while a number that
  // names no report is 4000.
  EXPECT_EQ(Get("/report?report_id=abc").Ok()["id"], id);
  EXPECT_EQ(Get("/report?report_id=999").code, 4000);
  EXPECT_EQ(Get("/report?type=daily").Ok()["total"], 1);
}

TEST_F(RoundApiTest, AFilterNarrowsTheTotalsTheBudgetsUseAndItsMeltdown) {
  Put("/config", {{"ai_budget", 3}}).Ok();
  using Bill = model::TokenBillingRecord;
  engine.Insert(Bill{.project_id = "7", .role_id = "dev", .log_ref = "est:round:1", .cost = 1});
  engine.Insert(Bill{.project_id = "7", .role_id = "ops", .cost = 2});
  engine.Insert(Bill{.project_id = "8", .role_id = "dev", .cost = 50});

  const Json view = Get("/billing?role_id=dev&from=2000-01-01").Ok();
  EXPECT_EQ(view["total_cost"], 1);
  EXPECT_EQ(view["estimated_count"], 1);
  // The budget's use follows the role filter: dev's 1 of 3 is 33.33 percent and ops's 2 of 3 stays
  // below the limit, but unfiltered they reach 3 of 3. Project 8's 50 counts nowhere.
  EXPECT_EQ(view["budget"]["used_pct"], 33.33);
  EXPECT_EQ(view["budget"]["meltdown"], false);
  EXPECT_EQ(Get("/billing?role_id=ops").Ok()["budget"]["meltdown"], false);
  EXPECT_EQ(Get("/billing").Ok()["budget"]["meltdown"], true);
  // The breakdowns ignore the role filter: both roles are listed, and the day sums 1 + 2 = 3.
  EXPECT_EQ(view["by_role"].size(), 2U);
  EXPECT_EQ(view["by_day"][0]["cost"], 3);
  EXPECT_EQ(Get("/billing?to=someday").code, 1000);
}

}  // namespace
}  // namespace loom::corvane::handler
