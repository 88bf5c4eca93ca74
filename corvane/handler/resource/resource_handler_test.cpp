/*
 * Tests the budget routes together with the governor behind them, by spending through the governor
 * and looking at the verdict, the stored state, the notifications and the calls to the brake.
 * SpendAndCheck sets a budget of 10, so an amount spent reads directly as tenths of the budget.
 * The bands in play are the defaults of 80, 90 and 95 percent.
 */
#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/agent_org_api.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/model/notification.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using ::testing::ElementsAre;

struct RecordingBrake final : agent::BudgetBrake {
  Result<void> PauseForBudgetMeltdown(const Context&, std::string_view project_id,
                                      std::string_view) override {
    calls.push_back(fmt::format("pause {}", project_id));
    // Fails after noting the call, which lets the first test show that a meltdown holds even when
    // the pause does not succeed.
    return Error("auto-ops is down");
  }
  Result<void> ResumeForBudgetTopUp(const Context&, std::string_view project_id) override {
    calls.push_back(fmt::format("resume {}", project_id));
    return {};
  }

  std::vector<std::string> calls;
};

class ResourceApi : public ::testing::Test {
 protected:
  // Spends of a daily budget of 10 yuan, and checks as the next model call would.
  agent::BudgetVerdict SpendAndCheck(double yuan) {
    // The body names project 8, yet the spending and the check are for 7: the signed project has
    // to win for the verdicts to come out as expected.
    engine.api().Put("/resource/budget", {{"daily_budget", 10}, {"project_id", 8}}).Ok();
    auto& governor = engine.Get<wiring::AgentOrg>().governor;
    MUST(governor.RecordConsumption(engine.ctx, {.project_id = 7, .agent_id = "a", .cost = yuan}));
    return governor.CheckBudget(engine.ctx, 7, "a");
  }
  Json Budget() { return engine.api().Get("/resource/budget").Ok(); }
  std::vector<std::string> Notified() {
    return MUST(engine.Rows<model::Notification>().Order("id").Pluck<std::string>("title"));
  }
  // A test that restarts the engine fits the brake again afterwards.
  void FitBrake() { engine.Get<wiring::AgentOrgApi>().budget_alerts.SetBrake(brake); }

  // Declared before the engine, so it outlives the engine that calls it.
  RecordingBrake brake;
  test::TestEngine engine;
};

TEST_F(ResourceApi, AMeltdownSurvivesARestartAndEndsWithATopUp) {
  FitBrake();
  // 9.5 of 10 is 95 percent, just enough for a meltdown.
  EXPECT_TRUE(SpendAndCheck(9.5).MustStop());
  engine.Restart();
  FitBrake();
  EXPECT_TRUE(SpendAndCheck(0).MustStop());
  EXPECT_EQ(Budget()["is_meltdown"], true);
  // The spending of 0 after the restart is the newest row and comes first, so 9.5 is the second.
  EXPECT_EQ(engine.api().Get("/resource/consumption").Ok()[1]["cost"], 9.5);

  const Json answer = engine.api().Put("/resource/budget", {{"daily_budget", 20}}).Ok();
  EXPECT_EQ(answer["budget"]["is_meltdown"], false);
  // The second check also says stop, but the meltdown was already on, so there is one pause. With
  // 20 as the budget, 9.5 is 47.5 percent, which ends it.
  EXPECT_THAT(brake.calls, ElementsAre("pause 7", "resume 7"));
  EXPECT_THAT(Notified(), ElementsAre("项目预算熔断", "项目预算已恢复"));
}

TEST_F(ResourceApi, TheApprovalBandPrefersCheapModels) {
  EXPECT_FALSE(SpendAndCheck(9).MustStop());
  EXPECT_TRUE(engine.Get<wiring::ModelAccess>().router.IsProjectDegrade("7"));
  // 9 of 10 is 90 percent, past the warning band as well, but a single notification is sent, for
  // the higher band.
  EXPECT_THAT(Notified(), ElementsAre("项目预算已达限速阈值"));
}

TEST_F(ResourceApi, OnlyAnAdministratorOverrides) {
  SpendAndCheck(9.5);
  const std::string path = "/resource/meltdown/override";
  const Json body{{"admin_id", "u1"}};
  EXPECT_EQ(engine.api().Post(path, body).Summary(), "403 3000 无权限访问");
  EXPECT_EQ(Budget()["is_meltdown"], true);

  EXPECT_EQ(engine.api({.admin = true}).Post(path, body).message, "熔断已解除");
  const Json budget = Budget();
  EXPECT_EQ(budget["is_meltdown"], false);
  // The name comes from the signature and not from the admin_id "u1" in the body.
  EXPECT_EQ(budget["meltdown_overridden_by"], "u42");
  const Time until = MUST(Time::ParseRfc3339(budget["meltdown_override_until"].String()));
  // Rounding to hours absorbs the little time that passes between the override and this line.
  EXPECT_EQ(std::chrono::round<std::chrono::hours>(until - engine.clock.Now()), 24h);
}

TEST_F(ResourceApi, BadThresholdsSaveNothing) {
  const auto api = engine.api();
  EXPECT_EQ(
      api.Put("/resource/budget", {{"warn_threshold_percent", 92}}).Summary(),
      "400 1001 阈值档位必须满足 预警 ≤ 限速 ≤ 熔断（当前有效值：预警 92% / 限速 90% / 熔断 95%）");
  // 80, 90 and 120 are in the right order, so this is refused for the value itself.
  EXPECT_EQ(api.Put("/resource/budget", {{"meltdown_threshold_percent", 120}}).code, 1001);
  EXPECT_EQ(Budget()["warn_threshold_percent"], 80);
}

}  // namespace
}  // namespace loom::corvane::handler
