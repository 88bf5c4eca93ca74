/*
 * Puts the /killswitch route through its outcomes and checks what each one leaves behind. The
 * cases post a scope, then compare the answer with what can be read back: the stored project
 * status and the detail of the newest change log entry. The first case needs a model call held
 * open, while the others alter the settings table beforehand to see that a stop is still answered.
 */
#include "corvane/model/project_config.h"
#include "testing/auto_ops/auto_ops_fixture.h"

namespace loom::corvane::handler {
namespace {

class KillSwitchHandlerTest : public test::AutoOpsFixture {
 protected:
  std::string Status() const { return MUST(engine.Rows<model::ProjectConfig>().First()).status; }
  Json LastEntry() const {
    const auto entries = Changes("killswitch");
    return entries.empty() ? Json() : Json::ParseOrNull(entries.back().detail);
  }
};

TEST_F(KillSwitchHandlerTest, EndsARunningRoundOnlyForTheScopeAll) {
  AddTask();
  kestrix.Next({.hang = true});
  Start();
  // The round must be in flight before anything is posted; without this wait the two Alive checks
  // would say nothing about it.
  const auto call = kestrix.AwaitHanging();

  // Scopes are matched by exact case: ALL is refused and leaves no entry, whereas tool is refused
  // with the same code but logged as not_supported.
  EXPECT_EQ(Post("/killswitch", {{"scope", "ALL"}}).code, 1001);
  EXPECT_EQ(LastEntry(), Json());
  EXPECT_EQ(Post("/killswitch", {{"scope", "tool"}}).code, 1001);
  EXPECT_EQ(LastEntry()["result"], "not_supported");
  EXPECT_EQ(Get("/config").Ok()["loop_running"], true);
  EXPECT_TRUE(call.Alive());

  EXPECT_EQ(Post("/killswitch", {{"scope", "all"}, {"category", "邮件"}, {"reason", "失控"}}).Ok(),
            (Json{{"scope", "all"},
                  {"frozen", Json::Array({"邮件"})},
                  {"status", "stopped"},
                  {"executed", true}}));
  EXPECT_TRUE(test::Eventually([&] { return !call.Alive(); }));
  EXPECT_EQ(Status(), "stopped");
  EXPECT_EQ(LastEntry(),
            (Json{{"scope", "all"}, {"category", "邮件"}, {"reason", "失控"}, {"executed", true}}));
}

TEST_F(KillSwitchHandlerTest, StoresStoppedForAProjectWithoutALoopOrSettings) {
  // With no row left, the status read below can only come from one that the route inserted itself.
  MUST(engine.Rows<model::ProjectConfig>().Unscoped().Where("TRUE").Delete());
  EXPECT_EQ(Post("/killswitch", {{"scope", "all"}}).Ok()["already_stopped"], true);
  EXPECT_EQ(Status(), "stopped");
}

TEST_F(KillSwitchHandlerTest, SaysSoWhenTheStatusCannotBeStored) {
  // The constraint turns away just the value 'stopped', so the failure comes from storing the
  // status and the answer is still Ok.
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE project_config ADD CHECK (status <> 'stopped')"));
  EXPECT_EQ(Post("/killswitch", {{"scope", "all"}}).Ok()["status_persisted"], false);
  EXPECT_TRUE(LastEntry().Has("status_persist_error"));
}

TEST_F(KillSwitchHandlerTest, StoresStoppedAlthoughTheSettingsNoLongerLoad) {
  MUST(engine.Rows<model::ProjectConfig>().Where("TRUE").Update({{"budget_categories", "[1]"}}));
  EXPECT_FALSE(Post("/killswitch", {{"scope", "all"}}).Ok().Has("status_persisted"));
  EXPECT_EQ(Status(), "stopped");
}

}  // namespace
}  // namespace loom::corvane::handler
