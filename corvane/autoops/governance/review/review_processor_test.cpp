/*
 * Runs reviews through a wired test engine, with a model server that plays back prepared replies.
 * The fixture's schedule is the plan before the review; the tests compare it with the returned
 * one, or look at the prompts the server received. They cover an adopted plan, the failure
 * subcodes, a degraded or empty project, and running without a model.
 */
#include "corvane/app/wiring/governance.h"
#include "corvane/app/wiring/model_access.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::autoops {
namespace {

using test::ModelReply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes no meta element, so the plans built here carry neither a cadence nor a free_mode flag.
std::string Plan(std::string_view tasks, std::string_view slots = "") {
  return fmt::format("<schedule><tasks>{}</tasks><slots>{}</slots></schedule>", tasks, slots);
}

class ReviewTest : public ::testing::Test {
 protected:
  auto Review() {
    return engine.Get<wiring::Governance>().reviewer.ExecuteReview(engine.ctx, "7", current, 5);
  }
  // The id doubles as the name, which is why the roster line shows "busy(busy)".
  void Hire(const std::string& id) {
    engine.Insert(model::Agent{
        .agent_id = id, .project_id = "7", .name = id, .role = "scribe", .type = "worker"});
  }

  // "old" has state and progress to keep, "done" is finished, and "dropped" is left out of the new
  // plan. The markup characters in the description would show whether a plan without a model
  // passes through XML unescaped.
  Schedule current{
      .tasks = {{.task_id = "old", .description = "a & <b>", .total_rounds = 4, .redo_count = 2},
                {.task_id = "done", .finished = true, .fail_count = 3},
                {.task_id = "dropped"}},
      .slots = {"old", "dropped", "", ""},
      .progress = {{"old", {.task_summary = "写了一半"}}, {"dropped", {}}},
      .meta = {.run_count = 9, .review_fail_count = 1},
  };
  // Must be declared before the engine, whose initialiser asks it for a provider; members are
  // built in order of declaration.
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
};

TEST_F(ReviewTest, AdoptsThePlanInsideProseAndKeepsTheCounters) {
  Hire("busy");
  Hire("idle");
  // An open task gives "busy" a load of 1, so the post "scribe" must resolve to "idle".
  engine.Insert(
      model::AutoOpsTask{.project_id = "7", .task_id = "x", .name = "x", .role_id = "busy"});
  // Mixes good values with ones to repair: a lower-case priority, a weight of 25 with blanks
  // around it, a role nobody holds, a post in place of an agent, and a slot index beyond the four
  // slots.
  model.Next("计划如下：```xml\n" +
             Plan("<task><id>old</id><priority>p1</priority><role_id>nobody</role_id>"
                  "<time_slice_weight> 25 </time_slice_weight></task>"
                  "<task><id>done</id></task>"
                  "<task><id>new</id><name>A &amp; B</name><role_id>scribe</role_id></task>",
                  R"(<slot index="2">old</slot><slot index="9">old</slot>)") +
             "``` 完毕");
  const Schedule next = Review().value();

  EXPECT_THAT(model.Prompt(), HasSubstr("- 岗位 scribe（busy）× 2 实例：busy(busy)、idle(idle)\n"));
  EXPECT_THAT(model.Prompt(), HasSubstr(R"({"id":"old")"));
  EXPECT_THAT(model.Prompt(), HasSubstr("<done_when>"));
  ASSERT_EQ(next.tasks.size(), 3);
  // The names refer to the tasks inside next, not to copies.
  const auto& [old, done, added] = std::tie(next.tasks[0], next.tasks[1], next.tasks[2]);
  // "p1" comes out as P2 and 25 as 10. "nobody" matches no post, so the role is blank, while
  // redo_count is taken from the current schedule.
  EXPECT_EQ(std::tie(old.priority, old.time_slice_weight, old.role_id, old.redo_count),
            std::tuple("P2", 10, "", 2));
  EXPECT_EQ(std::tie(done.finished, done.fail_count), std::tuple(true, 3));
  // The time limit was not written, reads as 0 and is repaired to 7200.
  EXPECT_EQ(std::tie(added.name, added.role_id, added.time_limit_sec),
            std::tuple("A & B", "idle", 7200));
  // Index 2 is honoured and index 9 dropped. "new" is unfinished and named by no slot, so it gets
  // the first free one, 0; "done" needs none.
  EXPECT_THAT(next.slots, ElementsAre("new", "", "old", ""));
  EXPECT_THAT(next.progress, ElementsAre(::testing::Key("old")));
  EXPECT_EQ(std::tie(next.version, next.meta.run_count, next.meta.review_fail_count),
            std::tuple(2, 9, 0));
}

TEST_F(ReviewTest, NamesTheStepThatFailed) {
  const std::string task = "<task><id>a</id></task>";
  // Fills the four slots with an id that no task has. These still occupy their places, so nothing
  // is free for "a" and the plan is refused.
  const std::string stale = R"(<slot index="0">x</slot><slot index="1">x</slot>)"
                            R"(<slot index="2">x</slot><slot index="3">x</slot>)";
  // Pairs a reply with the start of the expected message, from the subcode on. For plans that were
  // read but refused by Replan the full reason is given; for the others the step is enough.
  const std::vector<std::pair<ModelReply, std::string>> failures = {
      {Plan(task + task), "invalid_xml: review XML: 任务 id 重复: a"},
      {Plan("<task/>"), "invalid_xml: review XML: 任务 id 为空"},
      {Plan(task, stale), "invalid_xml: review XML: 任务 a 未被任何 slot 引用"},
      {Plan("<task>"), "invalid_xml: 非法XML: "},
      {Plan(task, R"(<slot index="one"/>)"), "invalid_xml: 非法XML: "},
      {ModelReply("<schedule>").FinishedBy("length"), "truncated: "},
      {"没有计划", "no_xml: "},
      {"", "empty_output: "},
      {ModelReply(Plan(task)).ThenBreak(), "llm_stream: "},
      {ModelReply::Refusal(400), "llm_call: "},
  };
  for (const auto& [reply, failure] : failures) {
    model.Always(reply);
    const auto outcome = Review();
    ASSERT_FALSE(outcome) << failure;
    EXPECT_THAT(outcome.error().Message(), ::testing::StartsWith("review_failed:" + failure));
  }
}

TEST_F(ReviewTest, TrimsTheContextOfADegradedProjectAndFreesAnEmptyOne) {
  // No tasks means none unfinished, hence free mode. This first run also leaves the full prompt
  // that the degraded one is compared with.
  model.Always(Plan(""));
  EXPECT_TRUE(Review().value().meta.free_mode);
  engine.Get<wiring::ModelAccess>().router.SetProjectDegrade("7", true);
  ASSERT_TRUE(Review());
  // The first prompt shows that there was a summary to leave out; without this check the next one
  // would also pass on a project without progress.
  EXPECT_THAT(model.Prompt(0), HasSubstr("- 最新摘要: 写了一半"));
  EXPECT_THAT(model.Prompt(1), Not(HasSubstr("## 接力摘要汇总")));
}

TEST_F(ReviewTest, KeepsThePlanWithoutAModel) {
  engine.config.llm = {};
  // Makes the engine start over with the emptied model configuration.
  engine.Restart();
  const Schedule next = Review().value();
  EXPECT_EQ(next.tasks.at(0).description, "a & <b>");
  // "dropped" keeps its slot here, because an echoed plan lists the current tasks in full.
  EXPECT_EQ(next.slots, current.slots);
  EXPECT_EQ(next.version, 2);
}

}  // namespace
}  // namespace loom::corvane::autoops
