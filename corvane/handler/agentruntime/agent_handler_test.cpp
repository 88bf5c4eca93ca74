#include <future>

#include <gmock/gmock.h>

#include "corvane/app/wiring/model_access.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/model/resource_budget.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/token_billing_record.h"
#include "corvane/repository/knowledge.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/engine/test_engine.h"
#include "testing/kestrix/kestrix_stand_in.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using ::testing::Contains, ::testing::ElementsAre, ::testing::HasSubstr, ::testing::Not;
using ::testing::StartsWith, ::testing::UnorderedElementsAre;

class AgentTaskTest : public ::testing::Test {
 protected:
  // Gives the task's path.
  std::string Create(const Json& task) {
    return "/agent/tasks/" + engine.api().Post("/agent/tasks", task).Ok()["task_id"].String();
  }

  // Polls until the task has the status and gives the task as last read. A wait that runs out
  // records a failure with that task's text but does not end the test, so later lines still run on
  // a task in the wrong status.
  Json AwaitStatus(const std::string& path, std::string_view status) {
    Json task;
    EXPECT_TRUE(test::Eventually([&] {
      task = engine.api().Get(path).Ok();
      return task["status"] == status;
    })) << task.Encode();
    return task;
  }

  std::vector<std::string> Logs(const std::string& path) {
    return test::Pluck(engine.api().Get(path + "/logs").Ok(), "message");
  }

  // Adds a base with one document and one chunk. `kb_id` also serves as the base's name and the
  // document's id, so each call needs an id of its own.
  void AddKnowledge(const std::string& kb_id, const std::string& project, const std::string& text) {
    engine.Insert(model::KnowledgeBase{
        .kb_id = kb_id, .name = kb_id, .company_id = "1", .project_id = project});
    engine.Insert(model::KnowledgeDocument{.doc_id = kb_id, .kb_id = kb_id});
    model::KnowledgeChunk chunk{.kb_id = kb_id, .doc_id = kb_id, .content = text};
    // The vector comes from the engine's own embedding router, so that the stored chunk is
    // embedded by the same means that the engine has at hand.
    const auto vector = engine.Get<wiring::ModelAccess>().embeddings.EmbedSingle(engine.ctx, text);
    MUST(repository::KnowledgeRepository(engine.db).CreateChunkWithVector(engine.ctx, chunk,
                                                                          MUST(vector)));
  }

  test::KestrixStandIn kestrix;
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider([this](config::Config& config) {
    test::TestEngine::AsHost(config);
    config.agent.kestrix_binary = kestrix.path();
    // The coding agent's stand-in answers on loopback, beyond the proxy of its own network.
    test::TestEngine::AllowLoopback(config);
    config.agent.kestrix_work_dir = ".";
    // Tasks are picked up by a timed scheduler, so a short interval keeps each wait for a status
    // short.
    config.agent.schedule_interval = 20ms;
  })};
};

// No `task_type` is given, so the handler fills in the build type, which is what leads to the
// coding agent. The goal inside `input_data` becomes the agent's prompt.
TEST_F(AgentTaskTest, ABuildTaskGoesToTheCodingAgent) {
  kestrix.Next({.output = "构建完成"});
  const auto built =
      Create({{"id", 900}, {"title", "t"}, {"input_data", R"({"goal": "做登录页"})"}});
  const Json task = AwaitStatus(built, "completed");
  // The handler sets the id to zero before the insert, so the 900 in the body must not reach the
  // row.
  EXPECT_NE(task["id"], 900);
  EXPECT_EQ(Json::ParseOrNull(task["output_data"].String())["exit_code"], 0);
  EXPECT_THAT(kestrix.Call().args, ElementsAre("--auto-run", "-p", "做登录页"));
  EXPECT_THAT(Logs(built), Contains("构建完成"));

  // An exit code other than zero fails the task, and the code is told in `error_msg`.
  kestrix.Next({.exit_code = 3});
  EXPECT_THAT(AwaitStatus(Create({{"title", "t"}}), "failed")["error_msg"].String(),
              StartsWith("kestrix exit=3"));
}

// Every child hangs, so a slot is freed only when the test pauses a task. That makes the order of
// the starts visible: call 0 and call 1 fill the limit, call 2 needs one pause, and call 3 needs
// another.
TEST_F(AgentTaskTest, ARestartFailsLeftoversAndDispatchesByPriorityWithinTheLimit) {
  kestrix.Always({.hang = true});
  // The rows are inserted while the engine is stopped. Otherwise the scheduler could start "late"
  // before the two tasks that should come ahead of it were there.
  engine.Stop();
  engine.Insert(model::TaskQueue{.task_id = "old", .project_id = "7", .status = "running"});
  for (const auto& [id, priority] : {std::pair{"late", 9}, {"first", 1}, {"second", 2}}) {
    engine.Insert(
        model::TaskQueue{.task_id = id, .project_id = "7", .title = id, .priority = priority});
  }
  engine.Start();
  EXPECT_EQ(AwaitStatus("/agent/tasks/old", "failed")["error_msg"], "进程重启中断");
  // A lower number goes first: priorities 1 and 2 take the two slots and 9 waits. Without
  // `input_data` the goal is the title, which here equals the id. The two children may report in
  // either order, hence the unordered match, and `child` may be either task.
  const auto child = kestrix.AwaitHanging(0);
  EXPECT_THAT((std::vector{child.goal(), kestrix.AwaitHanging(1).goal()}),
              UnorderedElementsAre("first", "second"));
  AwaitStatus("/agent/tasks/late", "pending");
  EXPECT_THAT(engine.api().Post("/agent/tasks/late/approve").Summary(),
              StartsWith("400 1001 任务当前状态不可审批"));

  // Pausing ends the child's process and frees its slot, which is why "late" can now start as the
  // third call.
  const std::string paused = "/agent/tasks/" + child.goal();
  engine.api().Post(paused + "/pause").Ok();
  EXPECT_EQ(kestrix.AwaitHanging(2).goal(), "late");
  EXPECT_FALSE(child.Alive());
  AwaitStatus(paused, "paused");

  // The information is injected while the task is paused, so that it is part of the goal when the
  // task is started anew. The resumed task finds both slots taken and must wait until "late" is
  // paused.
  engine.api().Post(paused + "/inject", {{"info", "改用蓝色"}}).Ok();
  engine.api().Post(paused + "/resume").Ok();
  engine.api().Post("/agent/tasks/late/pause").Ok();
  EXPECT_THAT(kestrix.AwaitHanging(3).goal(), HasSubstr("改用蓝色"));
  // Two children still hang here. Stopping must leave no row marked as running, and the four calls
  // are the first two, "late" and the resumed task.
  engine.Stop();
  EXPECT_EQ(kestrix.Calls().size(), 4U);
  EXPECT_EQ(MUST(engine.Rows<model::TaskQueue>().Where("status = 'running'").Count()), 0);
}

// The body names a base of project 8 beside the project's own. The foreign id does not fail the
// task: its text is simply left out of the prompt.
TEST_F(AgentTaskTest, AModelTaskSeesOnlyItsProjectsKnowledgeAndIsBilled) {
  AddKnowledge("ours", "7", "绿茶的价格");
  AddKnowledge("theirs", "8", "别人的机密");
  model.Next("调研结论");
  const auto path = Create(
      {{"title", "茶"}, {"task_type", "research"}, {"kb_ids", Json::Array({"ours", "theirs"})}});

  EXPECT_THAT(AwaitStatus(path, "completed")["output_data"].String(), HasSubstr("调研结论"));
  EXPECT_THAT(model.Prompt(), StartsWith("相关项目知识："));
  EXPECT_THAT(model.Prompt(), HasSubstr("绿茶的价格"));
  EXPECT_THAT(model.Prompt(), Not(HasSubstr("机密")));
  EXPECT_EQ(MUST(engine.Rows<model::ResourceConsumption>().First()).input_tokens, 100);
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().First()).project_id, "7");
}

// A cost of 5 against a cap of 1 puts the project over its budget before any task is created. The
// budget holds the project as a number, 7, whereas tasks hold it as the text "7".
TEST_F(AgentTaskTest, AMeltdownStopsTasksAndRunsBeforeTheyCostAnything) {
  engine.Insert(model::ResourceBudget{
      .project_id = 7, .total_budget_cap = 1, .total_cost = 5, .enabled = true});
  AddKnowledge("ours", "7", "绿茶的价格");
  const auto refused = [&](const char* type) {
    const auto path =
        Create({{"title", "茶"}, {"task_type", type}, {"kb_ids", Json::Array({"ours"})}});
    EXPECT_THAT(AwaitStatus(path, "failed")["error_msg"].String(), StartsWith("预算熔断: "));
    return Logs(path);
  };
  // A model task has its system message built before the check, and a build task its goal after.
  EXPECT_THAT(refused("build"), Not(Contains(StartsWith("已注入"))));
  EXPECT_THAT(refused("review"), Contains("已注入知识库上下文到LLM system prompt"));
  // Direct runs come under the same budget as queued tasks, although they are started through
  // another handler.
  EXPECT_THAT(engine.api().Post("/agent-runs", {{"agent_id", "a"}, {"task_goal", "g"}}).message,
              StartsWith("预算熔断: "));
  EXPECT_TRUE(model.Calls().empty());
  EXPECT_TRUE(kestrix.Calls().empty());
}

TEST_F(AgentTaskTest, RacingRequestsLoseNothingAndDecideOnce) {
  // A task that waits for approval is left alone by the scheduler, so nothing but these requests
  // changes it.
  const auto path = Create({{"title", "t"}, {"status", "waiting_approval"}});
  // Sends the same request from a second thread and from this one, and gives both codes. Which of
  // the two comes first is open, so results are compared without regard to order.
  const auto twice = [&](const std::string& action, const Json& body) {
    const auto send = [&] { return engine.api().Post(path + action, body).code; };
    auto other = std::async(std::launch::async, send);
    return std::vector{send(), other.get()};
  };
  // Five rounds of two requests must leave ten entries. If two requests read the same list and
  // each wrote it back with its own entry, one would be lost and the size would fall below 10.
  for (int round = 0; round < 5; ++round) twice("/inject", {{"info", "i"}});
  EXPECT_THAT(twice("/approve", {{"approver", "boss"}}), UnorderedElementsAre(0, 1001));

  const Json task = AwaitStatus(path, "completed");
  // The request has an operator of its own, which goes before the "boss" named in the body.
  EXPECT_EQ(task["approved_by"], "u42");
  EXPECT_EQ(Json::ParseOrNull(task["injected_data"].String()).size(), 10U);
}

TEST_F(AgentTaskTest, TasksAreChangedOnlyWithinTheRules) {
  const auto api = engine.api();
  const auto path = Create({{"title", "t"}, {"status", "waiting_approval"}});
  EXPECT_EQ(api.Post("/agent/tasks", Json::Object()).Summary(), "400 1001 title 不能为空");
  EXPECT_EQ(api.Post("/agent/tasks", {{"title", "t"}, {"project_id", "8"}}).code, 3000);
  // To another project the task looks as if it did not exist, and that project's list stays empty.
  EXPECT_EQ(engine.api({.project_id = "8"}).Post(path + "/reject").code, 4000);
  EXPECT_EQ(engine.api({.project_id = "8"}).Get("/agent/tasks").Ok()["total"], 0);
  EXPECT_EQ(api.Post(path + "/pause").code, 5000);
  EXPECT_EQ(api.Put(path, {{"status", "pending"}}).message, "no updatable fields provided");
  // One value for each way to fail: a text that is no number, a number that is not whole, digits
  // beyond the range of 64 bits, and a value that is neither number nor text. The title sent along
  // must not be changed either, since the check comes before any write.
  for (const Json& priority :
       {Json("高"), Json(1.5), Json("99999999999999999999"), Json::Object()}) {
    EXPECT_EQ(api.Put(path, {{"title", "x"}, {"priority", priority}}).Summary(),
              "400 1002 「优先级」填写的内容类型不对，应为整数");
  }
  EXPECT_EQ(api.Put(path, {{"input_data", "{"}}).Summary(), "400 1001 「input_data」不是合法 JSON");
  // Knowledge bases given as a list are kept as its text; a wrong member beside them, before or
  // after, is refused as it is without them.
  // A list holding a null or another value is kept as its value encodes, and a text as it is.
  const std::vector<std::pair<Json, std::string_view>> kept = {
      {Json::Array({"k1", "k\"2", "", "\u00e9/"}), R"(["k1","k\"2","","é/"])"},
      {Json::Array({Json(), "x"}), R"([null,"x"])"},
      {Json::Array({"x", Json()}), R"(["x",null])"},
      {Json::Array({"a", 1, Json::Array({"b"})}), R"(["a",1,["b"]])"},
      {Json(R"(["s"])"), R"(["s"])"},
  };
  // The first list holds texts alone and is encoded while it is read. Those with a null, a number
  // or a nested list are read as a value and then encoded, and the last entry is a text already,
  // so it is bound directly.
  for (const auto& [listed, text] : kept) {
    SCOPED_TRACE(text);
    EXPECT_EQ(api.Post("/agent/tasks", {{"title", "t"}, {"kb_ids", listed}}).Ok()["kb_ids"], text);
  }
  // The list alone makes the first reading fail, so the handler has to read again to find the real
  // mistake. The message must name the priority in both orders, not `kb_ids`.
  for (const bool listed_first : {true, false}) {
    Json body = Json::Object();
    if (listed_first) body.Set("kb_ids", Json::Array({"k1"}));
    body.Set("title", "t").Set("priority", "高");
    if (!listed_first) body.Set("kb_ids", Json::Array({"k1"}));
    EXPECT_EQ(api.Post("/agent/tasks", body).Summary(),
              "400 1002 「优先级」填写的内容类型不对，应为整数");
  }

  api.Put(path, {{"title", "新"}, {"priority", 2}}).Ok();
  api.Post(path + "/reject", {{"reason", "太贵"}}).Ok();
  const Json task = api.Get("/agent/tasks?status=failed").Ok()["list"][0];
  EXPECT_EQ(task["priority"], 2);
  EXPECT_EQ(task["error_msg"], "rejected by u42: 太贵");
  // Exactly one line is expected, which also shows that the refused changes above logged nothing.
  // The fields stand in the order of their names, not as they were sent.
  EXPECT_THAT(Logs(path), ElementsAre("任务已被修改: map[priority:2 title:新]"));
}

// The texts are kept from the change's line: each column must hold its own value, wherever it
// stands in the line and whatever characters come before it. A dashboard that watches is shown
// the line.
TEST_F(AgentTaskTest, AChangeKeepsEachTextAsGivenAndTellsOfItInOneLine) {
  // The values hold what the line itself uses as marks: spaces, a colon and a closing bracket.
  // Cutting the line at such a mark would give a column a shortened or foreign value.
  const auto api = engine.api();
  const auto path = Create({{"title", "t"}, {"status", "waiting_approval"}});
  // The viewer is opened before the change, so that it is already watching when the line is sent.
  const test::DashboardViewer viewer(engine.Get<wiring::Core>().hub);
  api.Put(path, {{"title", "标题 a:b"},
                 {"description", std::string("第一行\n含") + '\0' + "零 ]\xff"},
                 {"agent_role", "审阅者"},
                 {"task_type", 7},
                 {"priority", "3"}})
      .Ok();
  const Json task = api.Get(path).Ok();
  EXPECT_EQ(task["title"], "标题 a:b");
  // The stored text loses its NUL, and the byte 0xff, which is not valid UTF-8, becomes U+FFFD.
  // The dashboard's copy, checked below, keeps the NUL.
  EXPECT_EQ(task["description"], "第一行\n含零 ]\uFFFD");
  EXPECT_EQ(task["agent_role"], "审阅者");
  EXPECT_EQ(task["task_type"], "7");
  EXPECT_EQ(task["priority"], 3);
  EXPECT_THAT(Logs(path),
              ElementsAre("任务已被修改: map[agent_role:审阅者 description:第一行\n含零 "
                          "]\uFFFD priority:3 task_type:7 title:标题 a:b]"));
  // Shown as it was written, its NUL too.
  const Json shown = viewer.Await("task_log")["data"];
  EXPECT_EQ(shown["message"],
            std::string("任务已被修改: map[agent_role:审阅者 description:第一行\n含") + '\0' +
                "零 ]\uFFFD priority:3 task_type:7 title:标题 a:b]");
  EXPECT_EQ(shown["task_id"], path.substr(path.rfind('/') + 1));

  // An empty text is a value to store, not a field left out.
  api.Put(path, {{"description", ""}}).Ok();
  EXPECT_EQ(api.Get(path).Ok()["description"], "");
}

// A dashboard is sent a change's line in the frame that its event encodes as, byte for byte,
// whether a long text is joined where it lies or, needing escapes, beside it.
TEST_F(AgentTaskTest, AWatchingDashboardIsSentEachChangeAsItsEventEncodes) {
  const auto api = engine.api();
  const auto path = Create({{"title", "t"}, {"status", "waiting_approval"}});
  const std::string id = path.substr(path.rfind('/') + 1);
  const test::DashboardViewer viewer(engine.Get<wiring::Core>().hub);
  // U+FFFD takes three bytes in UTF-8, so 1,048,576 invalid bytes grow to 3,145,728 bytes in the
  // line. The repaired text is thus three times as long as the one sent.
  std::string repaired;
  for (int i = 0; i < (1 << 20); ++i) repaired += "\uFFFD";
  // The characters that need escapes stand at the very end, behind a megabyte that needs none.
  const std::string escaped = std::string(1 << 20, 'a') + "\n\"\\";
  // The change, and its line.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"title", "新 \"t\""}, {"priority", 2}}, "任务已被修改: map[priority:2 title:新 \"t\"]"},
      {{{"description", std::string(1 << 20, '\xff')}, {"title", "b"}, {"priority", 4}},
       "任务已被修改: map[description:" + repaired + " priority:4 title:b]"},
      {{{"description", std::string(3 << 20, 'a')}},
       "任务已被修改: map[description:" + std::string(3 << 20, 'a') + "]"},
      {{{"agent_role", "r"}, {"description", escaped}},
       "任务已被修改: map[agent_role:r description:" + escaped + "]"},
  };
  for (size_t at = 0; at < cases.size(); ++at) {
    const auto& [change, line] = cases[at];
    SCOPED_TRACE(at);
    api.Put(path, change).Ok();
    // An assertion that ends the test, since taking the last frame of an empty list would be
    // undefined. The count must be one more than the cases before, so each change sends one frame.
    ASSERT_TRUE(test::Eventually([&] { return viewer.Frames("task_log").size() == at + 1; }));
    const std::string frame = viewer.Frames("task_log").back();
    // The two timestamps cannot be known beforehand, so they are taken from the frame itself.
    // Everything else in the expected event is built here.
    const Json sent = Json::ParseOrNull(frame);
    Json data = Json::Object();
    data.Set("task_id", id)
        .Set("message", line)
        .Set("log_level", "info")
        .Set("timestamp", sent["data"]["timestamp"]);
    Json event = Json::Object();
    event.Set("type", "task_log")
        .Set("data", std::move(data))
        .Set("timestamp", sent["timestamp"])
        .Set("source", "agent-engine");
    const std::string expected = std::move(event).Encode();
    // Compared as a plain condition, so that a mismatch prints the sizes and the first 200 bytes
    // instead of megabytes of text.
    EXPECT_TRUE(frame == expected) << frame.size() << " bytes sent, " << expected.size()
                                   << " expected; begins " << frame.substr(0, 200);
    EXPECT_TRUE(sent["timestamp"].IsNumber());
  }
}

TEST_F(AgentTaskTest, ADecomposedGoalIsQueuedOrReportedAsLost) {
  const auto api = engine.api();
  const auto refused = api.Post("/agent/decompose", Json::Object());
  EXPECT_EQ(refused.status, 400);
  // This refusal is a bare object with an `error` member, without the code and message that other
  // refusals carry.
  EXPECT_EQ(refused.json, (Json{{"error", "goal is required"}}));

  model.Always(R"({"sub_tasks": [{"title": "a", "task_type": "build", "description": "写代码"}]})");
  EXPECT_EQ(api.Post("/agent/decompose", {{"goal", "g"}, {"parent_task_id", "p"}})
                .Ok()["sub_tasks"]
                .size(),
            1U);
  EXPECT_EQ(api.Get("/agent/tasks?parent_task_id=p").Ok()["total"], 1);
  // The queued part is dispatched like any build task, with its description as the goal.
  EXPECT_EQ(kestrix.Call().goal(), "写代码");

  // The model still answers with a valid part, but a parent id of 99 characters does not fit the
  // 64 of its column. The caller must be told so, not given a list of parts that were never
  // queued.
  const Json unstorable{{"goal", "g"}, {"parent_task_id", std::string(99, 'p')}};
  EXPECT_EQ(api.Post("/agent/decompose", unstorable).Summary(),
            "400 1001 「parent_task_id」长度不能超过 64 个字符");
}

}  // namespace
}  // namespace loom::corvane::handler
