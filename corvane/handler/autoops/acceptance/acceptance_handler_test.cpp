#include "corvane/model/acceptance.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/change_log.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using model::AutoOpsTask;

const std::string kRecords = "/projects/7/autoops/acceptance-records";

class AcceptanceApi : public ::testing::Test {
 protected:
  // A task named after its status, and a verdict on it under the same name.
  void Seed(const std::string& status, bool finished) {
    engine.Insert(AutoOpsTask{
        .project_id = "7", .task_id = status, .name = "n", .status = status, .finished = finished});
    engine.Insert(model::AcceptanceRecord{
        .accept_id = status, .project_id = "7", .task_id = status, .verdict = "pass"});
  }
  test::ApiAnswer Review(const std::string& key, const char* action, const char* comment = "不行") {
    return api.Post(kRecords + "/" + key + "/human-review",
                    {{"action", action}, {"comment", comment}});
  }
  std::string State(std::string_view task_id) {
    const auto task = MUST(engine.Rows<AutoOpsTask>().Where("task_id = ?", task_id).First());
    return fmt::format("{} {} {}", task.status, task.finished, task.redo_count);
  }

  test::TestEngine engine;
  const test::ApiClient api = engine.api();
};

TEST_F(AcceptanceApi, ReopensAFinishedTaskOnceOfTwoRejections) {
  Seed("finished", true);
  EXPECT_EQ(Review("finished", "maybe").message, "action 需为 approve 或 reject");
  EXPECT_EQ(Review("finished", " Reject ", " ").message, "驳回需填写意见");

  const auto codes =
      test::Concurrently(2, [&](size_t) { return Review("finished", "reject").code; });
  EXPECT_THAT(codes, ::testing::UnorderedElementsAre(0, 1000));
  EXPECT_EQ(State("finished"), "pending false 1");
  EXPECT_EQ(api.Get(kRecords + "/1").Ok()["human_handler"], "u42");
  EXPECT_EQ(MUST(engine.Rows<model::ChangeLog>().Where("action = 'human_reject'").Count()), 1);
}

TEST_F(AcceptanceApi, LeavesOtherTasksAlone) {
  Seed("cancelled", true);
  Seed("running", false);
  Seed("finished", true);
  engine.Insert(model::AcceptanceRecord{.accept_id = "far", .project_id = "8", .task_id = "t"});

  const Json kept = Review("cancelled", "reject").Ok();
  EXPECT_EQ(kept["task_reopen"], "kept_terminal");
  EXPECT_EQ(kept["kept_terminal_status"], "cancelled");
  EXPECT_EQ(Review("running", "reject").Summary(), "200 0 已驳回");
  EXPECT_EQ(Review("finished", "approve").Summary(), "200 0 已批准");
  EXPECT_EQ(Review("far", "approve").code, 4000);
  EXPECT_EQ(State("cancelled"), "cancelled true 0");
  EXPECT_EQ(State("running"), "running false 0");
  EXPECT_EQ(State("finished"), "finished true 0");

  EXPECT_THAT(
      test::Pluck(api.Get(kRecords + "?human_status=rejected").Ok()["list"], "task_terminal"),
      ::testing::ElementsAre("false", "true"));
}

}  // namespace
}  // namespace loom::corvane::handler
