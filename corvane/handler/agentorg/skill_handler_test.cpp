/*
 * Exercises the skill routes against a test engine, and completes or rejects confirmation nodes
 * directly through the approval manager, as no route here does that. Together the tests fix two
 * rules: a skill is listed by its latest version alone, and its scope changes only through the
 * node that its own promotion request created.
 */
#include "corvane/app/wiring/human_approvals.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using ::testing::ElementsAre;

class SkillApi : public ::testing::Test {
 protected:
  Json Create(const std::string& id, const std::string& category = "") {
    return api.Post("/agent-org/skills", {{"skill_id", id}, {"name", id}, {"category", category}})
        .Ok();
  }
  std::vector<std::string> Listed(std::string_view key, const std::string& query = "") {
    return test::Pluck(api.Get("/agent-org/skills" + query).Ok(), key);
  }

  // Declared before `api`, which is made from it: members are initialized in this order.
  test::TestEngine engine;
  const test::ApiClient api = engine.api();
};

TEST_F(SkillApi, OnlyTheLatestVersionIsListedAndToggled) {
  EXPECT_EQ(Create("s", "old")["definition"], "{}");
  // Creating an id that exists adds version 2 under the new category rather than failing.
  EXPECT_EQ(Create("s", "new")["version"], 2);
  EXPECT_EQ(api.Post("/agent-org/skills/s/toggle", Json::Object()).message, "enabled is required");
  api.Post("/agent-org/skills/s/toggle", {{"enabled", false}}).Ok();

  EXPECT_THAT(Listed("status"), ElementsAre("deprecated"));
  // Version 1 was filed under "old", but the filter looks at the latest version, which is under
  // "new", so nothing is found.
  EXPECT_THAT(Listed("status", "?category=old"), ElementsAre());
}

TEST_F(SkillApi, ASkillIsPromotedByItsOwnNodeOnly) {
  auto& humans = engine.Get<wiring::HumanApprovals>().manager;
  const auto ask = [&](const std::string& id) {
    Create(id);
    return api.Post("/agent-org/skills/" + id + "/promote").Ok()["node_id"].Uint();
  };
  const uint64_t first = ask("first");
  const uint64_t second = ask("second");
  Create("forged");
  // This node copies the title of a promotion and names the skill as its task, yet it was created
  // by hand. Completing it must promote nothing.
  const auto forged = MUST(humans.CreateNode(engine.ctx, {.project_id = "7",
                                                          .task_id = "forged",
                                                          .title = "技能提升为组织级",
                                                          .raci = {{"A", {"u9"}}},
                                                          .autonomy_level = "L3"}));
  // Asking for a promotion changes no scope by itself.
  EXPECT_THAT(Listed("scope"), ::testing::Each("project"));

  MUST(humans.CompleteNode(engine.ctx, forged.value().id, "", "u9"));
  MUST(humans.CompleteNode(engine.ctx, second, "", "u42"));
  MUST(humans.RejectNode(engine.ctx, first, "u42", "不"));

  // In the order of creation: "first" was rejected, "second" confirmed by its own node, and
  // "forged" completed through a node that does not count.
  EXPECT_THAT(Listed("scope"), ElementsAre("project", "organization", "project"));
  EXPECT_EQ(api.Post("/agent-org/skills/second/promote").message, "技能已是组织级");
  EXPECT_EQ(api.Post("/agent-org/skills/none/promote").Summary(), "404 4000 技能不存在");
}

}  // namespace
}  // namespace loom::corvane::handler
