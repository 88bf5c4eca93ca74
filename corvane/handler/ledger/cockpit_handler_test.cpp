/*
 * Checks the amoeba and cockpit routes from request to database, using a test engine with project
 * 7 as the caller. Tests insert spending, tasks, daily figures or alerts directly, then call a
 * route and compare messages and numbers. Evaluation both returns its warnings and stores them as
 * alerts, so the tests look at its reply and at the alert list separately. Rows of project 8 serve
 * to show that nothing crosses between projects.
 */
#include "corvane/model/amoeba.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/cockpit.h"
#include "corvane/model/ledger.h"
#include "testing/basics/assertions.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using test::Pluck;
using ::testing::ElementsAre;

class CockpitTest : public ::testing::Test {
 protected:
  Json Get(std::string_view path, std::string_view query = "") const {
    return engine_.api().Get(fmt::format("/ledger/{}?project_id=7&{}", path, query)).Ok();
  }
  test::ApiAnswer Post(std::string_view path, const Json& body = {}) const {
    return engine_.api().Post(fmt::format("/ledger/{}?project_id=7", path), body);
  }
  // The time is counted back from the engine's clock, so an entry's day agrees with what the
  // engine takes for today.
  void Spend(double amount, Duration ago = {}) const {
    engine_.Insert(model::ProjectLedger{.project_id = 7,
                                        .type = "expense",
                                        .category = "other",
                                        .amount = amount,
                                        .occurred_at = engine_.clock.Now() - ago});
  }
  // No thresholds are sent, so the warnings in these tests come from the 80% and 15% that apply
  // without them.
  void SetBudget() const {
    engine_.api().Put("/ledger/budget?project_id=7", {{"total", 1000}}).Ok();
  }

  test::TestEngine engine_;
};

// 850 of 1000 is 85%, over the 80% line. Three pending tasks and one redo make a backlog of 4, and
// the one finished task of five gives a completion of 20. The 850 were also spent today, but no
// separate warning about the daily rate appears beside the budget one.
TEST_F(CockpitTest, StoresEachWarningOnceADay) {
  SetBudget();
  Spend(850);
  int number = 0;
  for (const char* status : {"pending", "pending", "pending", "redo", "finished"}) {
    engine_.Insert(model::AutoOpsTask{
        .project_id = "7", .task_id = std::to_string(++number), .status = status});
  }
  // The second run returns the same two warnings, yet the list below still holds two alerts: a
  // repeated warning is reported again but not stored again.
  for (int run = 0; run < 2; ++run) {
    EXPECT_THAT(
        Pluck(Post("cockpit/evaluate").Ok(), "message"),
        ElementsAre("预算已使用85.0%，超过预警线80%", "任务积压：4个待处理（pending 3, redo 1）"));
  }
  const Json alerts = Get("cockpit/alerts");
  // The list runs in the opposite order to the evaluation, so the alert resolved below is the
  // backlog one and the budget one stays active.
  EXPECT_THAT(Pluck(alerts, "metric"), ElementsAre("task_backlog", "budget_rate"));
  EXPECT_THAT(Pluck(alerts, "severity"), ElementsAre("warn", "warn"));

  EXPECT_EQ(Post(fmt::format("cockpit/alerts/{}/resolve", alerts[size_t{0}]["id"])).message,
            "预警已解决");
  const Json overview = Get("cockpit/overview");
  EXPECT_EQ(overview["task_completion"], 20);
  EXPECT_EQ(overview["budget_consumed"], 85);
  EXPECT_EQ(overview["active_alert_count"], 1);

  // Setting the alerts back 25 hours takes them out of the day in which a repeat is held back. The
  // next run stores both warnings anew, which with the one unresolved alert makes 3.
  MUST(engine_.db.Exec(engine_.ctx,
                       "UPDATE cockpit_alerts SET created_at = created_at - interval '25 hours'"));
  Post("cockpit/evaluate").Ok();
  EXPECT_EQ(Get("cockpit/alerts").size(), 3);
}

TEST_F(CockpitTest, JudgesTheSpendingRateByTodayAlone) {
  SetBudget();
  // 300 of 1000 is below the 80% line, and none of it was spent today, so there is no warning and
  // the reply is null.
  Spend(300, 48h);
  EXPECT_TRUE(Post("cockpit/evaluate").Ok().IsNull());
  // Today's share is now 200 of 1000, or 20%. Counting both days would give 50%, which is what the
  // overview's total of 500 does.
  Spend(200);
  EXPECT_THAT(Pluck(Post("cockpit/evaluate").Ok(), "message"),
              ElementsAre("当日预算消耗速率 20.0% 超过阈值 15%"));
  EXPECT_EQ(Get("cockpit/overview")["total_cost"], 500);
}

// The two days add up to 300,000 + 100,000 + 100,000 = 500,000 tokens, cache reads included. The
// attributed value of 4 over half a million tokens gives the project 8 per million. The role's
// figure of 1000 comes from the same days on another basis. Project 8's leads must not enter
// either number.
TEST_F(CockpitTest, RollsUpTheRolesDays) {
  using Day = model::AmoebaDailyStat;
  EXPECT_TRUE(Get("amoeba/summary")["roles"].IsNull());
  engine_.Insert(Day{.project_id = "7",
                     .role_id = "sales",
                     .stat_date = "2026-03-01",
                     .token_input = 300'000,
                     .value_attributed = 4,
                     .leads_attributed = 2});
  engine_.Insert(Day{.project_id = "7",
                     .role_id = "sales",
                     .stat_date = "2026-03-02",
                     .token_output = 100'000,
                     .token_cache_read = 100'000,
                     .revenue_attributed = 300});
  engine_.Insert(
      Day{.project_id = "8", .role_id = "sales", .stat_date = "2026-03-02", .leads_attributed = 9});

  const Json summary = Get("amoeba/summary");
  EXPECT_EQ(summary["roles"][size_t{0}]["unit_token_value"], 1000);
  EXPECT_EQ(summary["project_summary"]["unit_token_value"], 8);
  EXPECT_EQ(Post("amoeba/aggregate").Ok(), summary);
  // The start date itself is included, and the day before it drops out.
  EXPECT_THAT(Pluck(Get("amoeba/daily", "start_date=2026-03-02")["list"], "stat_date"),
              ElementsAre("2026-03-02"));
}

TEST_F(CockpitTest, SavesOnlyTheProjectsOwnPrices) {
  const auto foreign = engine_.Insert(model::AmoebaInternalPrice{.project_id = "8", .price = 5});
  // The first price is always good and new, so what becomes of it shows how far a refused save
  // got.
  const auto save = [&](const Json& second) {
    return Post("amoeba/prices", {{"prices", Json::Array({Json{{"price", 1}}, second})}});
  };
  EXPECT_EQ(save({{"project_id", "8"}}).code, 3000);
  // A foreign project is refused before anything is saved, but a foreign row id is found out while
  // saving. The first price is in place by then and remains, which is why exactly one price is
  // listed next.
  EXPECT_EQ(save({{"id", foreign.id}}).code, 4000);
  EXPECT_THAT(Pluck(Get("amoeba/prices"), "price_unit"), ElementsAre("token"));
  // The id after the foreign one belongs to the price left by the previous save. It is updated to
  // 3 and a new row gets the 1, while the foreign row keeps its 5.
  EXPECT_EQ(save({{"id", foreign.id + 1}, {"price", 3}}).message, "已保存");
  EXPECT_THAT(MUST(engine_.Rows<model::AmoebaInternalPrice>().Order("id").Pluck<double>("price")),
              ElementsAre(5, 3, 1));
}

TEST_F(CockpitTest, ServesOnlyTheVerifiedProject) {
  const auto mine =
      engine_.Insert(model::CockpitAlert{.project_id = "7", .metric = "funnel_stuck"});
  engine_.Insert(model::CockpitAlert{.project_id = "8", .metric = "role_sla"});
  const auto& api = engine_.api();
  // The flag is true for a POST. The alert in the list belongs to project 7 and must survive the
  // refused calls, which the last listing confirms by still showing it.
  for (const auto& [post, path] : std::vector<std::pair<bool, std::string>>{
           {false, "amoeba/daily"},
           {false, "amoeba/summary"},
           {false, "amoeba/prices"},
           {true, "amoeba/prices"},
           {true, "amoeba/aggregate"},
           {false, "cockpit/overview"},
           {false, "cockpit/alerts"},
           {true, fmt::format("cockpit/alerts/{}/resolve", mine.id)},
           {true, "cockpit/evaluate"},
       }) {
    const auto call = [&](std::string_view query) {
      const std::string url = fmt::format("/ledger/{}{}", path, query);
      // The empty price list goes with each POST, so that a missing body cannot be what gets a
      // request refused.
      return post ? api.Post(url, {{"prices", Json::Array()}}) : api.Get(url);
    };
    EXPECT_EQ(call("").Summary(), "400 1000 project_id is required") << path;
    EXPECT_EQ(call("?project_id=8").Summary(), "403 3000 无权限访问") << path;
  }
  // Numbers compare, and the project's own text is used afterwards.
  EXPECT_THAT(Pluck(api.Get("/ledger/cockpit/alerts?project_id=007").Ok(), "metric"),
              ElementsAre("funnel_stuck"));
  EXPECT_EQ(Post("cockpit/alerts/0/resolve").Summary(), "400 1000 无效的 alertId");
}

}  // namespace
}  // namespace loom::corvane::handler
