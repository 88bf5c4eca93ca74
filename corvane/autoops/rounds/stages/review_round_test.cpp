/*
 * Drives reviews through the running engine, with a scripted model and a real database behind it.
 * The model's answer is queued first, then the review is requested, and the test waits for the
 * numbered round before it reads tasks, slots and records. The cases cover plans that are adopted,
 * refused, impossible to store or cut short, and the handover to a person after repeated failures.
 */
#include "corvane/autoops/rounds/stages/review_round.h"

#include "base/core/text.h"
#include "corvane/app/wiring/auto_ops.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/model/agent.h"
#include "corvane/model/human_task_node.h"
#include "testing/auto_ops/auto_ops_fixture.h"

namespace loom::corvane::autoops {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

const std::string kProject(test::kProjectID);

// A review's answer that keeps exactly these tasks.
std::string Plan(const std::vector<std::string>& ids) {
  // Each id gives one task and one slot at the same index. Repeated ids are kept, which lets a
  // test build a faulty plan.
  std::string tasks;
  std::string slots;
  for (size_t i = 0; i < ids.size(); ++i) {
    tasks += fmt::format(
        "<task><id>{0}</id><name>任务 {0}</name><description>d</description>"
        "<done_when>w</done_when><priority>P2</priority><time_slice_weight>1</time_slice_weight>"
        "<engine_type>loop</engine_type></task>",
        ids[i]);
    slots += fmt::format(R"(<slot index="{}">{}</slot>)", i, ids[i]);
  }
  return fmt::format("<schedule><tasks>{}</tasks><slots>{}</slots></schedule>", tasks, slots);
}

class ReviewRoundTest : public test::AutoOpsFixture {
 protected:
  // Asks for a review and runs until that round has been saved.
  void Review(int64_t round_no) {
    Post("/review").Ok();
    // The request is posted first, so a project that has to be started finds it waiting. A second
    // review in the same test finds the project running.
    if (!engine.Get<wiring::AutoOps>().engine.IsProjectRunning(kProject)) Start();
    AwaitRound(round_no);
  }
};

TEST_F(ReviewRoundTest, AReviewAddsAndRemovesTasksButNeverMostOfThem) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(AddTask());
  // Keeping two of five tasks would delete three, more than half. The deletion is blocked and all
  // five rows remain, yet the request counts as served.
  llm.Next(Plan({ids[0], ids[1]}));
  Review(1);
  EXPECT_EQ(MUST(engine.Rows<model::AutoOpsTask>().Count()), 5);
  EXPECT_EQ(Json::ParseOrNull(Changes("guard_reject").at(0).detail)["blocked_deletion_cnt"], 3);
  EXPECT_FALSE(Meta().review_requested);

  engine.Insert(model::AutoOpsTask{.project_id = "8", .task_id = "taken", .name = "别人的"});
  // This plan drops only two of five, which is allowed. The id "taken" belongs to another project,
  // so the new task gets a generated id and the other project's row stays as it is.
  llm.Next(Plan({ids[0], ids[1], ids[2], "fresh", "taken"}));
  Review(2);
  EXPECT_EQ(Round(2).status, "done");
  EXPECT_TRUE(Task(ids[4]).deleted_at);
  EXPECT_EQ(Json::ParseOrNull(Changes("review_remove").at(0).detail)["removed_count"], 2);
  ASSERT_THAT(Slots(), ElementsAre(ids[0], ids[1], ids[2], "fresh", StartsWith("task-")));
  EXPECT_EQ(Task(Slots().back()).name, "任务 taken");
  EXPECT_EQ(Task("taken").project_id, "8");
}

TEST_F(ReviewRoundTest, AReviewThatCannotBeStoredOrIsStoppedCountsNoFailure) {
  const std::string task = AddTask();
  // Makes the database refuse the new task, so that a valid plan fails only when it is stored.
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE auto_ops_tasks ADD CHECK (task_id <> 'fresh')"));
  llm.Next(Plan({"fresh"}));
  Review(1);
  EXPECT_THAT(Round(1).error_msg, StartsWith("review_failed:persist_failed: "));
  EXPECT_FALSE(Task(task).deleted_at);

  Post("/stop").Ok();
  // The model starts to answer and then hangs, which holds the review open until the stop arrives.
  llm.Next(test::ModelReply("想一想").ThenHang());
  Post("/review").Ok();
  Post("/start").Ok();
  // The first call belongs to round 1. Waiting for the second makes sure that the stop falls
  // inside the review.
  ASSERT_TRUE(test::Eventually([&] { return llm.Calls().size() == 2; }));
  Post("/stop").Ok();
  EXPECT_EQ(AwaitRound(2).status, "review_failed");
  // Neither the failed save nor the stop was counted, and the stopped review's request is still
  // open.
  EXPECT_EQ(Meta().review_fail_count, 0);
  EXPECT_TRUE(Meta().review_requested);
}

TEST_F(ReviewRoundTest, AReviewKeepsCountersAndBindsPostsButAFaultyPlanChangesNothing) {
  engine.Insert(model::Agent{
      .agent_id = "ann", .project_id = kProject, .name = "ann", .role = "dev", .type = "worker"});
  const std::string done = AddTask();
  const std::string open = AddTask();
  // The values differ from zero, so a review that reset the counters would be noticed.
  UpdateTask(done, {{"finished", true}, {"fail_count", 1}, {"redo_count", 2}, {"reject_count", 1}});
  // The plan names the post "dev"; the stored tasks must name the agent who holds it, "ann".
  const std::string plan =
      ReplaceAll(Plan({done, open, "fresh"}), "</task>", "<role_id>dev</role_id></task>");
  // Prose on both sides shows that the plan is found within a longer answer.
  llm.Next("安排如下：" + plan + "以上。");
  Review(1);
  EXPECT_EQ(Task(done).fail_count, 1);
  EXPECT_EQ(Task(done).redo_count, 2);
  EXPECT_EQ(Task(done).reject_count, 1);
  EXPECT_EQ(Task(open).role_id, "ann");
  EXPECT_EQ(Task("fresh").role_id, "ann");

  // Two tasks with one id make the plan invalid, so the slots and the three rows of the first
  // review must remain.
  llm.Next(Plan({"twin", "twin"}));
  Review(2);
  EXPECT_EQ(Round(2).status, "review_failed");
  EXPECT_THAT(Round(2).error_msg, StartsWith("review_failed:invalid_xml: "));
  EXPECT_THAT(Slots(), ElementsAre(done, open, "fresh"));
  EXPECT_EQ(MUST(engine.Rows<model::AutoOpsTask>().Count()), 3);
}

TEST_F(ReviewRoundTest, ThreeFailedReviewsAskAPerson) {
  AddTask();
  // Makes reviews come round by round without a request, so the failures follow one another.
  Put("/config", {{"review_every_rounds", 1}}).Ok();
  llm.Always("没有计划");
  const llm::Router& router = engine.Get<wiring::ModelAccess>().router;
  Start();
  EXPECT_THAT(AwaitRound(1).error_msg, StartsWith("review_failed:no_xml: "));
  EXPECT_TRUE(router.IsProjectDegrade(kProject));

  EXPECT_EQ(AwaitGuardPause(), "review_fail_limit: 3");
  const auto nodes = MUST(engine.Rows<model::HumanTaskNode>().Find());
  // Three failures give one node, since only the one at the limit opens it.
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].title, "review 连续失败需人工重排");
  EXPECT_THAT(nodes[0].desc, HasSubstr("连续失败 3 次，最近子码：no_xml"));

  // The longer interval keeps the resumed project from going straight into another failing review,
  // which would disturb the two checks below.
  Put("/config", {{"review_every_rounds", 20}}).Ok();
  Post("/resume").Ok();
  EXPECT_EQ(Meta().review_fail_count, 0);
  EXPECT_FALSE(router.IsProjectDegrade(kProject));
}

}  // namespace
}  // namespace loom::corvane::autoops
