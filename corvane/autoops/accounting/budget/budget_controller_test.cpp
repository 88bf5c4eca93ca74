/*
 * Drives the controller through its public methods against a test engine's database, with a
 * recording notifier in place of a real one. Each test sets up project "7" by its settings, bills
 * or ledger rows, then compares the answer of a check with the stored state, the router's switch
 * and the titles sent. Failures are produced in the database itself, by renaming a table or column
 * or by adding a constraint, so the real error paths run.
 */
#include "corvane/autoops/accounting/budget/budget_controller.h"

#include "corvane/app/wiring/model_access.h"
#include "corvane/model/ledger.h"
#include "corvane/model/objective.h"
#include "corvane/model/project_config.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::autoops {
namespace {

using model::BudgetState;
using testing::ElementsAre;
using testing::IsEmpty;

// Keeps the titles in the order sent, which is enough to tell which events were announced and how
// often.
struct Inbox : notify::NotificationSender {
  Result<void> SendNotification(const Context&, std::string_view, std::string_view title,
                                std::string_view, std::vector<std::string>) override {
    titles.emplace_back(title);
    return {};
  }
  Result<void> RelayNotification(const Context& ctx, std::string_view project,
                                 std::string_view title, std::string_view content,
                                 std::vector<std::string> channels) override {
    return SendNotification(ctx, project, title, content, std::move(channels));
  }
  std::vector<std::string> titles;
};

// The project id is numeric because the ledger is keyed by a number; another id would have its
// total spend counted as 0.
class BudgetControllerTest : public testing::Test {
 protected:
  // Updates a row and does not insert one, so the engine has to provide the settings of project 7.
  void Configure(const db::Assignments& settings) {
    MUST(engine.Rows<model::ProjectConfig>().Where("project_id = '7'").Update(settings));
  }
  // Adds a bill to the earlier ones: Spend(8) and then Spend(2) make 10.
  void Spend(double yuan) {
    engine.Insert(model::TokenBillingRecord{.project_id = "7", .cost = yuan});
  }
  void Sql(std::string_view statement) { MUST(engine.db.Exec(ctx, statement)); }
  // Reads the row directly, since the controller's own loads would refresh and save it first.
  BudgetState Stored() { return MUST(engine.Rows<BudgetState>().First()); }
  std::string Check() {
    // Indexed by the enum's value, so the names must follow the order of BudgetAction. A plain
    // go-ahead reads "continue:" because its reason is empty.
    constexpr std::array kActions{"continue", "warn", "pause", "stop"};
    const auto decision = MUST(budget.PreRoundCheck(ctx, "7"));
    return fmt::format("{}:{}", kActions.at(std::to_underlying(decision.action)), decision.reason);
  }

  test::TestEngine engine;
  const Context& ctx = engine.ctx;
  ws::Hub& hub = engine.Get<wiring::Core>().hub;
  wiring::ModelAccess& models = engine.Get<wiring::ModelAccess>();
  Inbox inbox;
  // Declared last because it is built from the members above it.
  BudgetController budget{engine.db, engine.clock, models.billing, inbox, hub, models.router};
};

TEST_F(BudgetControllerTest, WarnsOnceMeltsDownOnceAndRecoversStepByStep) {
  const test::DashboardViewer viewer(hub);
  Spend(8);
  EXPECT_EQ(Check(), "continue:");
  // 8 of 10 is 80% and reaches the warn line. The second check goes on because the warning is
  // stored by then.
  Configure({{"ai_budget", 10}, {"degrade_enabled", true}});
  EXPECT_EQ(Check(), "warn:预算已达预警线，已进入降级运行");
  EXPECT_EQ(Check(), "continue:");
  EXPECT_TRUE(Stored().degrade_mode && models.router.IsProjectDegrade("7"));

  // The spend now equals the budget, which already counts as exhausted. The repeated check must
  // move neither the pause time nor the list of titles.
  Spend(2);
  EXPECT_EQ(Check(), "pause:AI 运行预算已耗尽 10.00/10.00");
  const auto paused_at = Stored().paused_at;
  EXPECT_EQ(Check(), "pause:AI 运行预算已耗尽 10.00/10.00");
  EXPECT_EQ(Stored().paused_at, paused_at.value());
  EXPECT_THAT(inbox.titles, ElementsAre("预算降级运行", "AI 运行预算耗尽"));
  // The marker is sent after the budget events, so once it has arrived, the count of meltdown
  // events is final.
  hub.BroadcastEvent("last", Json(), "test");
  viewer.Await("last");
  ASSERT_EQ(viewer.Events("autoops_budget_meltdown").size(), 1U);
  EXPECT_EQ(viewer.Await("autoops_budget_meltdown")["data"]["ai_meltdown"], true);
  EXPECT_EQ(MUST(engine.Rows<model::ProjectConfig>().First()).ai_budget_used, 10);

  // 10 of 11 is within the budget but at 90.9% still above the warn line, so the meltdown goes and
  // the degrade mode stays.
  Configure({{"ai_budget", 11}});
  EXPECT_FALSE(MUST(budget.LoadStateRealtime(ctx, "7")).meltdown);
  EXPECT_TRUE(Stored().meltdown);
  ASSERT_OK(budget.RecoverAfterTopUp(ctx, "7"));
  EXPECT_FALSE(Stored().meltdown);
  EXPECT_TRUE(Stored().warned && models.router.IsProjectDegrade("7"));

  // 10 of 100 is below the line, so the rest is cleared as well.
  Configure({{"ai_budget", 100}});
  ASSERT_OK(budget.RecoverAfterTopUp(ctx, "7"));
  EXPECT_FALSE(Stored().warned || Stored().degrade_mode || models.router.IsProjectDegrade("7"));
}

TEST_F(BudgetControllerTest, OnlyWarnsWhereDegradingIsNotAllowed) {
  Configure({{"ai_budget", 10}, {"degrade_enabled", false}});
  Spend(9);
  EXPECT_EQ(Check(), "warn:预算已达预警线");
  EXPECT_THAT(inbox.titles, ElementsAre("AI 运行预算预警"));
  EXPECT_FALSE(Stored().degrade_mode || models.router.IsProjectDegrade("7"));
}

// The first check stores the expense of 40, leaving out the income. With the table renamed, that
// figure has to survive as the last known one. The missing ledger matters only once a total budget
// is set.
TEST_F(BudgetControllerTest, CountsATotalBudgetAsSpentWhileTheLedgerCannotBeRead) {
  engine.Insert(model::ProjectLedger{.project_id = 7, .type = "expense", .amount = 40});
  engine.Insert(model::ProjectLedger{.project_id = 7, .type = "income", .amount = 500});
  EXPECT_EQ(Check(), "continue:");
  Sql("ALTER TABLE project_ledger RENAME TO away");
  EXPECT_EQ(Check(), "continue:");

  Configure({{"budget_total", 100}});
  EXPECT_EQ(Check(), "pause:总预算已耗尽");
  ASSERT_OK(budget.RecoverAfterTopUp(ctx, "7"));
  EXPECT_TRUE(Stored().total_meltdown);
  EXPECT_EQ(Stored().total_used, 40);
  EXPECT_THAT(inbox.titles, ElementsAre("总预算消耗查询失败"));

  // Readable again, 40 of 100 clears the meltdown. Lowering the budget to 40 then exceeds it, as
  // equality counts.
  Sql("ALTER TABLE away RENAME TO project_ledger");
  ASSERT_OK(budget.RecoverAfterTopUp(ctx, "7"));
  EXPECT_FALSE(Stored().meltdown);
  Configure({{"budget_total", 40}});
  EXPECT_TRUE(MUST(budget.GateStatus(ctx, "7")).total_exceeded);
}

TEST_F(BudgetControllerTest, PausesEvenIfTheMeltdownCannotBeSaved) {
  Configure({{"ai_budget", 10}});
  Spend(10);
  // Lets Load save a row without the flag but rejects the one that MeltDown writes. The round must
  // pause all the same, and nothing is announced because the flag was not stored.
  Sql("ALTER TABLE budget_states ADD CHECK (NOT meltdown)");
  EXPECT_EQ(Check(), "pause:AI 运行预算已耗尽 10.00/10.00");
  EXPECT_THAT(inbox.titles, IsEmpty());
}

TEST_F(BudgetControllerTest, NeverTakesAnUnreadableBudgetForNoLimit) {
  Configure({{"ai_budget", 10}, {"budget_total", 50}});
  Spend(10);
  // Stores the meltdown and the total budget of 50 while the settings are still readable.
  Check();
  // Reading the settings now fails, so the pause rests on the stored flag, and recovery must clear
  // nothing.
  Sql("ALTER TABLE project_config RENAME budget_total TO away");

  EXPECT_EQ(Check(), "pause:预算运行态加载失败，熔断标记仍在，保持暂停");
  ASSERT_OK(budget.RecoverAfterTopUp(ctx, "7"));
  EXPECT_TRUE(Stored().ai_meltdown);
  EXPECT_EQ(Stored().total_budget, 50);
}

TEST_F(BudgetControllerTest, EndsAProjectWhoseLiveObjectivesAreAllAchieved) {
  const auto add = [&](const char* status) {
    return engine.Insert(model::Objective{.project_id = "7", .title = "目标", .status = status}).id;
  };
  const auto ending = [&] { return MUST(budget.CheckTermination(ctx, "7")).value_or("goes on"); };
  Configure({{"terminate_goal", "上线"}});
  // An archived objective alone leaves no live one, so the goal does not count as reached.
  add("archived");
  EXPECT_EQ(ending(), "goes on");
  add("achieved");
  EXPECT_EQ(ending(), "终止目标达成");
  add("active");
  EXPECT_EQ(ending(), "goes on");

  // The active objective keeps the goal unreached, so the ending that follows comes from the
  // stored mark. The rollback reset in between shows that the mark outlives it.
  ASSERT_OK(budget.TerminateProject(ctx, "7", "收工", "u1"));
  ASSERT_OK(budget.ResetRuntimeAfterRollback(ctx, "7"));
  EXPECT_EQ(ending(), "项目已终止");
  EXPECT_EQ(Check(), "stop:终止目标已达成，停止推进");
  EXPECT_THAT(inbox.titles, ElementsAre("项目已终止"));
}

}  // namespace
}  // namespace loom::corvane::autoops
