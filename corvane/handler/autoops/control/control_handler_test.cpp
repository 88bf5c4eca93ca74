/*
 * Drives the control and config routes over HTTP against a test engine and checks the answers, the
 * stored settings and the audit rows together. AutoOpsFixture supplies the project and the
 * shorthand for its routes. Some tests change the database schema to force a failed or slow write,
 * and one restarts the engine to see what survives. Within a test the steps build on each other,
 * so their order matters.
 */
#include "base/core/text.h"
#include "corvane/model/ledger.h"
#include "corvane/model/token_billing_record.h"
#include "testing/auto_ops/auto_ops_fixture.h"

namespace loom::corvane::handler {
namespace {

using testing::HasSubstr;
using ControlTest = test::AutoOpsFixture;

// The preconditions are met one at a time, so each refusal shows the next check: strategy, then
// run mode, then budget.
TEST_F(ControlTest, StartNeedsAStrategyAnAutomaticModeAndBudget) {
  EXPECT_EQ(engine.api().Post("/projects/8/autoops/start").code, 3000);
  // A resume starts a loop that is not running as a start does, and asks for the same.
  for (const char* route : {"/start", "/resume"}) {
    EXPECT_EQ(Post(route).Summary(), "400 1001 策略未确认，请先完成引导建项并确认执行策略")
        << route;
  }
  EXPECT_EQ(Get("/config").Ok()["loop_running"], false);
  ConfirmStrategy();
  Put("/config", {{"run_mode", "manual_review"}}).Ok();
  EXPECT_EQ(Post("/start").Summary(), "403 3000 手动审核模式不支持自动运营，请先修改运行模式");
  EXPECT_EQ(Post("/resume").code, 3000);
  Put("/config", {{"run_mode", "full_auto"}, {"ai_budget", 10}}).Ok();
  // A cost of 10 against a budget of 10 already counts as used up; no overspending is needed.
  engine.Insert(model::TokenBillingRecord{.project_id = "7", .cost = 10});
  EXPECT_EQ(Post("/start").Summary(), "429 1004 预算已耗尽，请补充预算后继续");

  Put("/config", {{"ai_budget", 100}}).Ok();
  EXPECT_TRUE(Post("/start").Ok().Has("started_at"));
  // The second start finds the loop running, so it has no started_at and adds no second "start"
  // row.
  EXPECT_FALSE(Post("/start").Ok().Has("started_at"));
  EXPECT_EQ(Changes("start").size(), 1U);

  // Switching to manual review halts a loop that is already running, besides barring new starts.
  Put("/config", {{"run_mode", "manual_review"}}).Ok();
  EXPECT_EQ(Get("/config").Ok()["loop_running"], false);
}

TEST_F(ControlTest, PauseResumeAndStopAreStoredAndAudited) {
  // A pause needs a loop to act on, while a stop without one succeeds, as the repeated stop below
  // shows.
  EXPECT_EQ(Post("/pause").Summary(), "404 4000 project 7 loop not found");
  const std::string task = AddTask();
  Start();
  AwaitRound(1);

  // Forty characters of three UTF-8 bytes each. The task keeps the first 32, counted in characters
  // and not bytes, while the audit row keeps the whole reason.
  const std::string reason = Repeat("长", 40);
  Post("/pause", {{"reason", reason}}).Ok();
  EXPECT_EQ(Get("/config").Ok()["status"], "paused");
  EXPECT_EQ(Task(task).interrupt_reason, Repeat("长", 32));
  EXPECT_EQ(Json::ParseOrNull(Changes("pause").at(0).detail)["reason"], reason);

  Post("/resume").Ok();
  EXPECT_EQ(Get("/config").Ok()["status"], "active");
  AwaitRound(2);
  // Calls count from zero, so this is the first one after the resume.
  EXPECT_THAT(kestrix.Call(1).goal(), HasSubstr("## 中断恢复上下文"));
  EXPECT_FALSE(Task(task).suspended_at);

  EXPECT_FALSE(Post("/stop").Ok().Has("already_stopped"));
  EXPECT_EQ(Post("/stop").Ok()["already_stopped"], true);
  for (const char* action : {"pause", "resume", "stop"}) {
    EXPECT_EQ(Changes(action).at(0).operator_, "u42");
  }
  // A stopped project must stay stopped over a restart. The start that follows then finds
  // "stopped" in the store and records the reconciliation.
  engine.Restart();
  EXPECT_EQ(Get("/config").Ok()["status"], "stopped");
  EXPECT_EQ(Get("/config").Ok()["loop_running"], false);
  Post("/start").Ok();
  EXPECT_EQ(Json::ParseOrNull(Changes("status-reconcile").at(0).detail)["from"], "stopped");
}

TEST_F(ControlTest, AHaltSaysWhenItsStatusWasNotStored) {
  Start();
  // The loop starts first because Postgres checks existing rows when a constraint is added. From
  // here on, storing any status but "active" fails, yet the halt itself still succeeds.
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE project_config ADD CHECK (status = 'active')"));
  EXPECT_EQ(Post("/pause").Ok()["status_persisted"], false);
  EXPECT_EQ(Post("/stop").Ok()["status_persisted"], false);
}

TEST_F(ControlTest, OnlyThePlatformNamesTheOwner) {
  // The forbidden owner sinks the whole request, so the valid max_rounds beside it is not stored
  // either.
  EXPECT_EQ(Put("/config", {{"owner", "42"}, {"max_rounds", 5}}).code, 3000);
  EXPECT_EQ(Get("/config").Ok()["max_rounds"], 0);

  // With the row gone, the platform's write has to create the settings. A name is refused as
  // owner, while " 42 " is trimmed and read back as "u42".
  MUST(engine.db.Exec(engine.ctx, "DELETE FROM project_config"));
  const auto platform = engine.api({.user_id = 0, .machine_channel = "platform"});
  EXPECT_EQ(platform.Put(Path("/config"), {{"owner", "alice"}}).code, 1000);
  platform.Put(Path("/config"), {{"owner", " 42 "}}).Ok();
  const Json config = Get("/config").Ok();
  // Adding or removing a config field changes this count, so the test must change with it.
  EXPECT_EQ(config.size(), 41U);
  EXPECT_EQ(config["owner_user_id"], "u42");
  EXPECT_EQ(config["max_exec_sec"], 7200);
}

TEST_F(ControlTest, SettingsChangeTogetherOrNotAtAll) {
  EXPECT_EQ(Put("/config", Json::Object()).Ok()["updated"], false);
  const Json change{{"ai_budget", 12.5},
                    {"run_mode", "full_auto"},
                    {"auto_ops_enabled", false},
                    {"budget_categories", {{"ads", 3}}},
                    {"red_channel_rules", Json::Array({"pay"})}};
  Put("/config", change).Ok();
  // The budget of 99 is valid by itself but must not be stored, because the level beside it is too
  // long.
  EXPECT_EQ(Put("/config", {{"ai_budget", 99}, {"autonomy_level", "too long"}}).Summary(),
            "400 1001 「autonomy_level」长度不能超过 4 个字符");
  // The bound is exclusive, so 1e12 itself is refused. The third value is 2^63, one past the
  // largest signed 64-bit integer.
  for (const double past_its_column : {1e30, -1e30, 9223372036854775808.0, 1e12}) {
    EXPECT_EQ(Put("/config", {{"ai_budget", past_its_column}, {"run_mode", "manual"}}).Summary(),
              "400 1001 「ai_budget」超出范围：绝对值须小于 1000000000000（10 的 12 次方）");
  }
  const Json config = Get("/config").Ok();
  for (const auto& [key, value] : change.members()) EXPECT_EQ(config[key], value) << key;

  Put("/config", {{"ai_budget", 20}}).Ok();
  // The empty change and the five refused ones left no "update" row.
  ASSERT_EQ(Changes("update").size(), 2U);
  EXPECT_EQ(Json::ParseOrNull(Changes("update")[1].detail), Json({{"from", 12.5}, {"to", 20}}));
}

TEST_F(ControlTest, ASlowStartDoesNotUndoTheHaltOfItsFirstRound) {
  ConfirmStrategy();
  Post("/terminate").Ok();
  Post("/stop").Ok();
  // The first status write after a sequence restart sleeps 0.3 seconds, which lets the first
  // round's halt overtake it. Without FOR EACH ROW the trigger fires once per statement, where
  // returning NULL does not cancel the update.
  for (
      const char* statement :
      {"CREATE SEQUENCE writes",
       "CREATE FUNCTION dawdle() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
       "IF nextval('writes') = 1 THEN PERFORM pg_sleep(0.3); END IF; RETURN NULL; END $$",
       "CREATE TRIGGER slow BEFORE UPDATE OF status ON project_config EXECUTE FUNCTION dawdle()"}) {
    MUST(engine.db.Exec(engine.ctx, statement));
  }
  for (const char* route : {"/start", "/resume"}) {
    // Restarting the sequence makes the next write number 1 again, so the second route meets the
    // same delay as the first.
    MUST(engine.db.Exec(engine.ctx, "ALTER SEQUENCE writes RESTART"));
    Post(route).Ok();
    RunUntil([&] { return Get("/config").Ok()["loop_running"] == false; });
    EXPECT_EQ(Get("/config").Ok()["status"], "stopped") << route;
  }
}

// No strategy is confirmed here, yet the answer is about the total budget, so that check comes
// before the strategy check. Expenses of 40 out of 40 leave nothing.
TEST_F(ControlTest, ResumeNeedsSomeOfTheTotalBudget) {
  Put("/config", {{"budget_total", 40}}).Ok();
  engine.Insert(model::ProjectLedger{.project_id = 7, .type = "expense", .amount = 40});
  EXPECT_EQ(Post("/resume").Summary(), "429 1004 总预算已耗尽，请补充总预算后继续");
  EXPECT_EQ(Get("/config").Ok()["loop_running"], false);
}

}  // namespace
}  // namespace loom::corvane::handler
