/*
 * Exercises the task routes over the API and compares the answers with the stored rows, the audit
 * log and the scheduler's behaviour. States that are slow or awkward to reach, such as escalated
 * or long suspended, are written straight into the row with UpdateTask. Put and Post go through
 * the handlers, so only they are subject to the checks under test.
 */
#include "testing/auto_ops/auto_ops_fixture.h"

namespace loom::corvane::handler {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using TaskApiTest = test::AutoOpsFixture;

TEST_F(TaskApiTest, CreatesListsAndEditsTasks) {
  EXPECT_EQ(Post("/tasks", {{"desc", "无名"}}).code, 1001);
  // Engine names are matched by case: "Loop" is refused, while "loop" is the default seen below.
  EXPECT_EQ(Post("/tasks", {{"name", "a"}, {"engine_type", "Loop"}}).code, 1001);
  const std::string megabyte(1 << 20, 'n');
  EXPECT_EQ(Post("/tasks", {{"name", megabyte}}).Summary(),
            "400 1001 「name」长度不能超过 255 个字符");
  const std::string id = Post("/tasks", {{"name", "a"}, {"desc", "写"}}).Ok()["task_id"].String();
  const auto task = Task(id);
  // What a body with just a name and a description leaves open is filled in: priority, engine and
  // a limit of 7200.
  EXPECT_EQ(std::tie(task.status, task.priority, task.engine_type, task.time_limit),
            std::make_tuple("pending", "P1", "loop", 7200));
  AddTask({{"name", "b"}});
  EXPECT_THAT(test::Pluck(Get("/tasks").Ok()["list"], "name"), ElementsAre("b", "a"));
  EXPECT_EQ(Get("/tasks?priority=P1").Ok()["total"], 1);

  Put("/tasks/" + id, {{"time_limit", 60}, {"inject", {{"note", "快点"}}}}).Ok();
  // An injected note is appended to the description on a line of its own, so the original text
  // stays.
  EXPECT_EQ(Task(id).desc, "写\n[注入] 快点");
  EXPECT_EQ(Task(id).time_limit, 60);
  EXPECT_EQ(engine.api().Get("/projects/8/autoops/tasks").code, 3000);
  // With its row moved to project 8, the task is not found from project 7, and the edit answers
  // 4000 as for an unknown id.
  UpdateTask(id, {{"project_id", "8"}});
  EXPECT_EQ(Put("/tasks/" + id, {{"model", "m"}}).code, 4000);
  EXPECT_THAT(Get("/models").Ok()[0]["label"].String(), testing::StartsWith("DeepSeek ("));
}

// A NUL, which the database drops, is answered as dropped.
TEST_F(TaskApiTest, AnswersANewTaskAsItIsStored) {
  // The length 3 is given because a plain literal would end at the NUL.
  const Json created =
      Post("/tasks", {{"name", std::string("a\0b", 3)}, {"desc", std::string("c\0d", 3)}}).Ok();
  const auto task = Task(created["task_id"].String());
  EXPECT_EQ(std::tie(task.name, task.desc), std::make_tuple("ab", "cd"));
  EXPECT_EQ(created["name"], task.name);
  EXPECT_EQ(created["description"], task.desc);
}

// Its knowledge bases are kept and answered as their list, where the list stands in the task; a
// list of anything but texts is refused, and an empty one is not answered.
TEST_F(TaskApiTest, KeepsAndAnswersItsListOfKnowledgeBases) {
  // A quote, a backslash, a non-ASCII letter and a newline: texts whose escaping must survive
  // being kept as encoded text.
  const Json listed = Json::Array({"k1", "k\"2\\", "é/\n"});
  const Json created = Post("/tasks", {{"name", "k"}, {"kb_ids", listed}}).Ok();
  EXPECT_EQ(created["kb_ids"], listed);
  std::vector<std::string> keys;
  for (const auto& member : created.members()) keys.push_back(member.key);
  const auto at = std::ranges::find(keys, "kb_ids");
  // Fatal, because the neighbours of this position are read next.
  ASSERT_NE(at, keys.end());
  EXPECT_THAT(std::vector(at - 1, at + 2), ElementsAre("time_limit_sec", "kb_ids", "task_kind"));
  EXPECT_EQ(Json::ParseOrNull(Task(created["task_id"].String()).kb_ids), listed);

  // A number among the texts refuses the whole list, while a null is taken as an empty text, both
  // in the answer and in the row.
  EXPECT_EQ(Post("/tasks", {{"name", "n"}, {"kb_ids", Json::Array({"k", 1})}}).code, 1001);
  const Json nulled = Post("/tasks", {{"name", "z"}, {"kb_ids", Json::Array({Json(), "x"})}}).Ok();
  EXPECT_EQ(nulled["kb_ids"], Json::Array({"", "x"}));
  EXPECT_EQ(Json::ParseOrNull(Task(nulled["task_id"].String()).kb_ids), nulled["kb_ids"]);
  const Json empty = Post("/tasks", {{"name", "e"}, {"kb_ids", Json::Array()}}).Ok();
  EXPECT_EQ(empty.Find("kb_ids"), nullptr);
}

TEST_F(TaskApiTest, OnlyAPlannedTaskCanBeDeleted) {
  const std::string id = AddTask();
  // A new task is pending, not planning, so it cannot be deleted yet.
  EXPECT_EQ(engine.api().Delete(Path("/tasks/" + id)).code, 1001);
  UpdateTask(id, {{"status", "planning"}});
  engine.api().Delete(Path("/tasks/" + id)).Ok();
  // The deletion is soft: the row is still found, with its deletion time set.
  EXPECT_TRUE(Task(id).deleted_at);
  EXPECT_EQ(Changes("delete").at(0).reason, "manual delete: planning task abandoned");
}

TEST_F(TaskApiTest, APausedTaskGetsNoRoundUntilItIsResumed) {
  const std::string id = AddTask();
  Put("/tasks/" + id, {{"status", "paused"}}).Ok();
  EXPECT_THAT(Put("/tasks/" + id, {{"status", "paused"}}).message, HasSubstr("非法状态迁移"));
  Start();
  // Two free rounds show that the scheduler did run and passed the paused task over; an empty call
  // list alone could mean that it had not started.
  RunUntil([&] { return Meta().free_round_count >= 2; });
  EXPECT_TRUE(kestrix.Calls().empty());

  EXPECT_EQ(Post("/tasks/" + id + "/resume").Ok()["resume_mode"], "clean");
  EXPECT_EQ(AwaitRound(1).task_id, id);
}

TEST_F(TaskApiTest, TheLengthOfTheInterruptionDecidesTheResumeMode) {
  const std::string id = AddTask();
  for (const auto& [days, mode] :
       {std::pair(6, "clean"), {7, "adjusted"}, {30, "adjusted"}, {31, "replanned"}}) {
    // The extra hour shows that only whole days count: 30 days and an hour is still adjusted, and
    // 31 days and an hour is replanned.
    UpdateTask(id, {{"suspended_at", engine.clock.Now() - days * 24h - 1h}});
    EXPECT_EQ(Post("/tasks/" + id + "/resume").Ok()["resume_mode"], mode) << days;
  }
}

TEST_F(TaskApiTest, AnEscalatedTaskIsResumedWithItsReworksOrClosedForGood) {
  const std::string id = AddTask();
  const std::string path = "/tasks/" + id;
  UpdateTask(id, {{"status", "escalated"}, {"redo_count", 3}});
  Post(path + "/resume", {{"decision", "force"}, {"context_note", "再试"}}).Ok();
  EXPECT_EQ(Task(id).status, "running");
  // A forced resume keeps the count of reworks and does not start it again from 0.
  EXPECT_EQ(Task(id).redo_count, 3);
  EXPECT_EQ(Changes("manual_resume_force").at(0).reason,
            "人工强制继续：escalated → running（resume_mode=forced）：再试");

  UpdateTask(id, {{"status", "escalated"}});
  // A schedule slot that holds the task, for the close to detach.
  engine.Insert(model::AutoOpsSchedule{.project_id = "7", .slot = 1, .task_id = id});
  // "done" is no status to close with; the message names the two that are, and blanks around them
  // are ignored.
  EXPECT_THAT(Put(path, {{"status", "done"}}).message, HasSubstr(R"("finished" | "cancelled")"));
  Put(path, {{"status", " cancelled "}}).Ok();
  EXPECT_EQ(MUST(engine.Rows<model::AutoOpsSchedule>().Count()), 0);
  EXPECT_EQ(Json::ParseOrNull(Changes("manual_task_close").at(0).detail)["slots_detached"], 1);

  const Json body{{"final_prompt", "p"}};
  for (const char* route : {"/resume", "/plan/submit", "/modify/confirm"}) {
    EXPECT_THAT(Post(path + route, body).Summary(), testing::StartsWith("409 3001")) << route;
  }
  // Not even a forced resume reopens a closed task.
  EXPECT_EQ(Post(path + "/resume", {{"decision", "force"}}).code, 3001);
}

}  // namespace
}  // namespace loom::corvane::handler
