// The accounting as a project's running loop meets it.
#include "corvane/app/wiring/core.h"
#include "corvane/autoops/accounting/sessionlog/sample_log_test.h"
#include "corvane/model/ai_report.h"
#include "corvane/model/budget_state.h"
#include "corvane/model/project_config.h"
#include "corvane/model/token_billing_record.h"
#include "testing/auto_ops/auto_ops_fixture.h"
#include "testing/dashboard/dashboard_viewer.h"

namespace loom::corvane::handler {
namespace {

using autoops::UsageLine;
using testing::ElementsAre;
using testing::IsEmpty;

class AccountedRoundsTest : public test::AutoOpsFixture {
 protected:
  AccountedRoundsTest() { AddTask(); }

  // A run that appends to one session log, the same in every round.
  static test::KestrixTurn Appending(std::string_view lines) {
    return {
        .commands = fmt::format(R"(bucket=$HOME/.claude/projects/$(pwd | sed 's/[^A-Za-z0-9]/-/g')
mkdir -p "$bucket"
printf '%s' '{}' >>"$bucket/s.jsonl"
touch -d '1 hour' "$bucket/s.jsonl")",
                                lines),
        .writes_log = false};
  }

  std::vector<std::string> BillsOfRound(int64_t round_no) {
    const auto bills = engine.Rows<model::TokenBillingRecord>();
    return MUST(bills.Where("round_id = ?", AwaitRound(round_no).id)
                    .Order("id")
                    .Pluck<std::string>("log_ref"));
  }
  void AwaitStatus(std::string_view status) {
    RunUntil([&] { return MUST(engine.Rows<model::ProjectConfig>().First()).status == status; });
  }
  model::BudgetState Budget() const { return MUST(engine.Rows<model::BudgetState>().First()); }
};

TEST_F(AccountedRoundsTest, BillsEachLineOfASharedLogToTheRoundThatWroteIt) {
  const std::string usage = UsageLine({10, 1});
  kestrix.Next(Appending("\n" + usage + "\n\n" + usage + "\n\n\n" + usage));
  kestrix.Next(Appending(usage + usage));
  kestrix.Next(Appending(UsageLine({10, -1})));
  kestrix.Next({.writes_log = false});
  kestrix.Next({.output = "", .writes_log = false});
  Start();

  EXPECT_THAT(BillsOfRound(1), ElementsAre("s.jsonl:2", "s.jsonl:5", "s.jsonl:9"));
  const auto bindings = engine.Rows<model::TaskLogBinding>().Where("round_id = ?", Round(1).id);
  EXPECT_THAT(MUST(bindings.Pluck<std::string>("status")), ElementsAre("closed"));
  EXPECT_THAT(BillsOfRound(2), ElementsAre("s.jsonl:10", "s.jsonl:11"));
  EXPECT_THAT(BillsOfRound(3), IsEmpty());
  EXPECT_EQ(Get("/metrics").Ok()["negative_usage_refusals"], 1);
  EXPECT_THAT(BillsOfRound(4), ElementsAre(testing::StartsWith("est:round:")));
  EXPECT_THAT(BillsOfRound(5), ElementsAre(testing::StartsWith("unmetered:round:")));
}

TEST_F(AccountedRoundsTest, ASpentBudgetHoldsTheProjectAcrossARestartUntilItIsRaised) {
  Put("/config", {{"ai_budget", 10}}).Ok();
  kestrix.Next({.input_tokens = 10'000'000});
  {
    const test::DashboardViewer viewer(engine.Get<wiring::Core>().hub);
    Start();
    AwaitStatus("paused");
    viewer.Await("autoops_budget_meltdown");
  }
  EXPECT_EQ(kestrix.Calls().size(), 1U);

  engine.Restart();
  EXPECT_EQ(Post("/resume").Summary(), "429 1004 预算已耗尽，请补充预算后继续");
  EXPECT_TRUE(Budget().meltdown);
  Put("/config", {{"ai_budget", 100}}).Ok();
  EXPECT_FALSE(Budget().meltdown);
  Post("/resume").Ok();
}

TEST_F(AccountedRoundsTest, ATerminatedProjectStopsBeforeItsNextRound) {
  Post("/terminate").Ok();
  Start();
  AwaitStatus("stopped");
  EXPECT_EQ(Get("/config").Ok()["loop_running"], false);
  EXPECT_THAT(kestrix.Calls(), IsEmpty());
}

TEST_F(AccountedRoundsTest, AReachedGoalTerminatesTheProjectByItself) {
  Put("/config", {{"terminate_goal", "上线"}}).Ok();
  Post("/objectives", {{"title", "上线"}, {"kr", Json::Array({{{"current", 1}}})}}).Ok();
  Start();
  RunUntil([&] { return MUST(engine.Rows<model::AIReport>().Where("type = 'closing'").Exists()); });
  EXPECT_EQ(Changes("terminate").at(0).operator_, "auto");
  EXPECT_TRUE(Budget().terminated);
  EXPECT_THAT(kestrix.Calls(), IsEmpty());
}

}  // namespace
}  // namespace loom::corvane::handler
