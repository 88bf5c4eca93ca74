/*
 * Runs ProjectGoal on a database that gains one session after another, then on a config whose
 * fields are filled in turn. The steps build on each other, as earlier sessions stay stored, so
 * their order matters.
 */
#include "corvane/autoops/tasks/project_goal.h"

#include <gmock/gmock.h>

#include "corvane/model/guided_session.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::autoops {
namespace {

// Each step adds a source that outranks those before it, or one that must be passed over.
TEST(ProjectGoalTest, ComesFromTheFirstSourceThatSaysAnything) {
  const Context ctx = Context::Background();
  const test::EngineDatabase db;
  // The name equals the id and so does not count, which leaves the settings silent at first.
  ProjectConfigInfo config{{.project_id = "7", .project_name = "7"}};
  const auto goal = [&] { return ProjectGoal(ctx, db, config); };

  MUST(db.Create(ctx, model::GuidedSession{.session_id = "abandoned",
                                           .project_id = "7",
                                           .collected = R"({"goal": "旧的"})",
                                           .strategy_confirmed = true,
                                           .status = "abandoned"}));
  // The session is confirmed and the project's own, yet it is passed over as abandoned.
  EXPECT_EQ(goal(), "");
  MUST(db.Create(ctx, model::GuidedSession{.session_id = "unassigned",
                                           .stage = "done",
                                           .collected = R"({"project_name": "小店"})"}));
  // This session names no project and holds no goal, so its project name has to do.
  EXPECT_EQ(goal(), "项目名称：小店");
  MUST(db.Create(
      ctx, model::GuidedSession{
               .session_id = "own",
               .project_id = "7",
               .collected = R"({"primary_goal": "不用", "project_name": "不用"})",
               .summary_json =
                   R"({"background": " 卖书 ", "milestones": [{"title": "开张"}, 3, "盈利"]})",
               .strategy_json = R"({"key_path": ["选址", " "]})",
               .strategy_confirmed = true}));
  // The summary's background beats the collected goal, its outer blanks are trimmed, and the
  // number 3 and the blank path entry are dropped.
  EXPECT_EQ(goal(), "引导目标：卖书；里程碑：开张、盈利；关键路径：选址");

  config.strategy_json = R"({"milestones": ["甲", "乙"], "objective_breakdown": ["丙"]})";
  EXPECT_EQ(goal(), "目标拆解：丙；里程碑：甲、乙");
  // Goes from the lowest rank to the highest. Each field gets the current goal plus one more "!",
  // so the check passes just if that field outranks those set before it.
  for (std::string* source : {&config.description, &config.project_name, &config.project_prompt,
                              &config.terminate_goal}) {
    *source = goal() + "!";
    EXPECT_EQ(goal(), *source);
  }
}

}  // namespace
}  // namespace loom::corvane::autoops
