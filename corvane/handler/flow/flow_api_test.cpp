/*
 * Drives the flow endpoints against a test engine: definitions, instances, generated drafts,
 * compliance holds, approvals and offline tasks. FlowTest offers helpers that save, start and
 * advance one release flow, and puts a scripted model server behind the engine. FlowBoundTest runs
 * with a disk bound of 8 MiB and checks which project each written text counts to. Where the tests
 * need a state that no request here produces, they insert or update rows directly, and several
 * send requests at once to check that no step or message is lost.
 */
#include "base/crypto/random.h"
#include "corvane/app/wiring/core.h"
#include "corvane/model/agent.h"
#include "corvane/model/flow.h"
#include "corvane/model/flow_request.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using test::ApiAnswer;
using ::testing::HasSubstr, ::testing::Not, ::testing::StartsWith, ::testing::UnorderedElementsAre;

// The conditions of `gate` are tried in order and the first that holds wins: a score of 85 meets
// both and goes to `ship`, while 60 meets just the second and goes to `tell`. `tell` has no edge
// out, so a step from it ends the flow.
constexpr std::string_view kRelease = R"(
name: 发布
nodes:
  - {id: build, type: execute, agent: dev, next: review}
  - {id: review, type: approval, approver: pm, on_approve: gate, on_reject: build}
  - id: gate
    type: branch
    conditions: [{when: "{{score}} > 80", next: ship}, {when: "{{score}} > 50", next: tell}]
  - {id: ship, type: wait, on_complete: tell}
  - {id: tell, type: execute, agent: dev}
)";

class FlowTest : public ::testing::Test {
 protected:
  ApiAnswer Get(std::string_view path) const {
    return engine.api().Get(fmt::format("/flow{}", path));
  }
  ApiAnswer Post(std::string_view path, const Json& body = {}) const {
    return engine.api().Post(fmt::format("/flow{}", path), body);
  }
  ApiAnswer Save(std::string_view yaml) const {
    return Post("/definitions", {{"flow_id", "release"}, {"name", "发布"}, {"yaml_content", yaml}});
  }
  // Gives the instance's path.
  std::string Start(const Json& context = {}) const {
    // A new definition is saved as a draft, and an instance can start from an active one only, so
    // both requests come before the start.
    Save(kRelease).Ok();
    Post("/definitions/release/activate").Ok();
    return "/instances/" + Post("/instances", {{"flow_id", "release"}, {"context", context}})
                               .Ok()["instance_id"]
                               .String();
  }
  // The thread of the task `task_id` as the list answers it.
  std::string Thread(const std::string& task_id) const {
    const Json tasks = Get("/offline-tasks?limit=-1").Ok();
    for (size_t at = 0; at < tasks.size(); ++at) {
      if (tasks[at]["task_id"] == task_id) return tasks[at]["thread_context"].String();
    }
    // Marks the test as failed and goes on, which FAIL() could not do here because it returns no
    // value from a function that needs one.
    ADD_FAILURE() << "no task " << task_id;
    return "";
  }
  // "<node> <status>" after the step.
  std::string Advance(const std::string& instance, const Json& step = {}) const {
    // Ok() expects the step to succeed, so a test of a refused step posts it directly.
    const Json moved = Post(instance + "/advance", step).Ok();
    return moved["current_node_id"].String() + " " + moved["status"].String();
  }

  // The engine is built from this server, so the server comes first. Members are destroyed in
  // reverse order, so the engine is also gone before the server it calls.
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AsHost)};
};

TEST_F(FlowTest, AnInstanceFollowsItsEdgesToTheEndAlsoAcrossARestart) {
  const std::string instance = Start({{"score", 60}});
  EXPECT_EQ(Advance(instance), "review waiting_approval");
  // The kind of edge picks the way out of the approval. Without one, as two steps further down,
  // the approval goes on to `gate`.
  EXPECT_EQ(Advance(instance, {{"edge_kind", "on_reject"}}), "build running");
  EXPECT_EQ(Advance(instance, {{"edge_kind", "next"}}), "review waiting_approval");
  // The context sent with a step is merged into the instance's own: 85 replaces 60 here and
  // decides the branch at the next step.
  EXPECT_EQ(Advance(instance, {{"context", {{"score", 85}}}}), "gate running");

  // The running instance must outlast both the restart and the deactivation of its flow. Going to
  // `ship` shows that the 85 was stored and not just held in memory.
  engine.Restart();
  Post("/definitions/release/deactivate").Ok();
  EXPECT_EQ(Advance(instance), "ship waiting_offline");
  EXPECT_EQ(Advance(instance, {{"edge_kind", "on_complete"}}), "tell running");
  // With no edge to follow, the instance stays at its last node and just its status changes.
  EXPECT_EQ(Advance(instance), "tell completed");
  EXPECT_EQ(Post(instance + "/advance").Summary(), "400 1001 流程已结束（completed），无法推进");
}

TEST_F(FlowTest, AnAdvanceBodyThatCannotBeReadStepsAsNoBodyWould) {
  const std::string instance = Start({{"score", 60}});
  // Sends the raw text, because Post takes a Json value and could not carry a body that does not
  // parse.
  const auto advance = [&](std::string body) {
    const Json moved =
        engine.api()
            .Send(http::JsonRequest("POST", "/flow" + instance + "/advance", std::move(body)))
            .Ok();
    return moved["current_node_id"].String() + " " + moved["status"].String();
  };
  EXPECT_EQ(advance("{"), "review waiting_approval");
  // Neither the edge kind nor the context of a body that does not bind counts.
  EXPECT_EQ(advance(R"({"edge_kind":["on_reject"]})"), "gate running");
  // Had the 90 counted, the gate would have led to `ship`. The instance still has its 60, which
  // leads to `tell`.
  EXPECT_EQ(advance(R"({"context":{"score":90},"edge_kind":7})"), "tell running");
}

TEST_F(FlowTest, ANamedProjectIsTheVerifiedOneWhenItIsTheSameNumber) {
  Start();
  // The name is compared as a number, so "007" is project 7, while "7x" is no number and is
  // refused like another project's. The instance keeps the plain form "7".
  for (const auto& [named, code] : std::vector<std::pair<std::string, int>>{
           {"7", 0}, {"007", 0}, {"8", 3000}, {"7x", 3000}, {"-7", 3000}}) {
    SCOPED_TRACE(named);
    const ApiAnswer started = Post("/instances", {{"flow_id", "release"}, {"project_id", named}});
    EXPECT_EQ(started.code, code);
    if (code == 0) {
      EXPECT_EQ(started.data["project_id"], "7");
    }
    EXPECT_EQ(Get("/instances?project_id=" + named).code, code);
  }
  // Three instances: one from Start() and one each from the accepted names "7" and "007".
  EXPECT_EQ(Get("/instances?project_id=07").Ok().size(), 3);
}

TEST_F(FlowTest, SimultaneousAdvancesEachTakeOneStepOfTheirOwnProjectsInstance) {
  // Four steps lead from `build` through `review`, `gate` and `ship` to `tell`. If two
  // simultaneous steps left from the same node, one would be lost and the instance would stop
  // short.
  const std::string instance = Start({{"score", 85}});
  test::Concurrently(4, [&](size_t) { return Advance(instance); });
  // One history entry for each step shows that none was overwritten.
  EXPECT_EQ(Json::ParseOrNull(Get(instance).Ok()["history"].String()).size(), 4);

  const test::ApiClient other = engine.api({.project_id = "8"});
  EXPECT_EQ(other.Post("/flow" + instance + "/advance").Summary(),
            "404 4000 flow instance not found");
  // Project 8 does not see the instance in its list either, and below it may not name project 7
  // when starting one.
  EXPECT_EQ(other.Get("/flow/instances").Ok().size(), 0);
  EXPECT_EQ(other.Post("/flow/instances", {{"flow_id", "release"}, {"project_id", "7"}}).code,
            3000);
  EXPECT_EQ(Get("/instances?status=running").Ok()[0]["current_node_id"], "tell");
}

TEST_F(FlowTest, SavingAgainRewritesTheFlowAndKeepsItsStatus) {
  // A wait that completes into itself is refused as a cycle, although the release flow's
  // `on_reject` edge back to `build` is accepted.
  EXPECT_EQ(Save("nodes: [{id: a, type: wait, on_complete: a}]").Summary(),
            "400 1001 解析流程定义失败: 检测到循环依赖: a -> a");
  // The refused save stored nothing.
  EXPECT_EQ(Get("/definitions/release").Summary(), "404 4000 flow definition not found");
  EXPECT_EQ(Post("/instances", {{"flow_id", std::string(65, 'f')}}).Summary(),
            "404 4000 flow definition not found");
  const Json graph = Json::ParseOrNull(Save(kRelease).Ok()["nodes_json"].String());
  EXPECT_EQ(graph["order"], Json::Array({"build", "review", "gate", "ship", "tell"}));
  EXPECT_EQ(Post("/instances", {{"flow_id", "release"}}).message, "流程未激活，当前状态: draft");

  // Start() saves the same flow again and activates it, so the rewrite below meets an active
  // definition with a running instance.
  const std::string instance = Start();
  // The shorter node id sorts last, and the order of the nodes is not theirs.
  const Json rewritten =
      Save("nodes: [{id: z, type: wait, on_complete: mid}, {id: mid, type: wait}]").Ok();
  EXPECT_EQ(rewritten["status"], "active");
  // The version stays at 1 however often the flow is saved.
  EXPECT_EQ(rewritten["version"], 1);
  constexpr std::string_view kSortedSummary =
      R"({"description":"","name":"","nodes":{)"
      R"("mid":{"agent":"","approver":"","description":"","edges":[],"id":"mid","type":"wait"},)"
      R"("z":{"agent":"","approver":"","description":"","edges":[{"kind":"on_complete",)"
      R"("to":"mid","when":""}],"id":"z","type":"wait"}},"order":["z","mid"],"start":"z"})";
  EXPECT_EQ(rewritten["nodes_json"], kSortedSummary);
  // The listing gives the same text as the save, byte for byte.
  EXPECT_EQ(Get("/definitions").Ok()[0]["nodes_json"], kSortedSummary);
  // The instance stands at `build`, which the rewritten flow no longer has. A step is worked out
  // from the definition as it is now, not as it was when the instance started.
  EXPECT_EQ(Post(instance + "/advance").message, "计算下一节点失败: [node=build] 节点不存在");

  // A save answers the texts as they are kept, as a read of them does: without NUL, whose escape
  // the summary loses too, and with broken bytes repaired.
  const std::string odd("a\0b\xff", 4);
  // The first text has an escaped NUL inside a YAML string, so it reaches the summary through the
  // parser; the second has none. `odd` is built with its length of 4, since a plain literal would
  // end at its NUL.
  for (const std::string_view yaml :
       {R"(nodes: [{id: a, type: wait, description: "c\0d"}])", "nodes: [{id: a, type: wait}]"}) {
    const Json saved = Post("/definitions", {{"flow_id", "release"},
                                             {"name", odd},
                                             {"description", odd},
                                             {"yaml_content", std::string(yaml) + "#" + odd}})
                           .Ok();
    EXPECT_EQ(saved, Get("/definitions/release").Ok()) << yaml;
    // The NUL is dropped, and the single broken byte becomes one replacement character.
    EXPECT_EQ(saved["description"], "ab\uFFFD") << yaml;
  }
}

TEST_F(FlowTest, ADraftComesFromTheForcedToolOrFromTheTextAndIsNotStored) {
  const auto draft = [&] { return Post("/definitions/generate", {{"prompt", "发布前要审批"}}); };
  engine.Insert(
      model::Agent{.agent_id = "a", .project_id = "7", .name = "小李", .role = "developer"});
  // An agent of project 8, whose role must not show up in the prompt made for project 7.
  engine.Insert(
      model::Agent{.agent_id = "b", .project_id = "8", .name = "外人", .role = "outsider"});
  // The first way to a draft: the model calls the tool it was told to use, and the arguments
  // become the answer.
  model.Next(test::ModelReply().Calling("generate_flow_yaml",
                                        {{"name", "n"}, {"yaml_content", kRelease}}));
  EXPECT_EQ(draft().Ok(), (Json{{"yaml_content", kRelease}, {"name", "n"}, {"description", ""}}));
  EXPECT_EQ(model.Call().json["tool_choice"]["function"]["name"], "generate_flow_yaml");
  EXPECT_THAT(model.Prompt(),
              ::testing::AllOf(HasSubstr("- developer（小李）\n"), Not(HasSubstr("outsider"))));

  // The second way: no tool call, just text with a fenced block. The YAML is taken from the fence
  // and the name from the YAML. The unknown node type does not fail the request but adds a
  // warning.
  model.Next("如下：\n```yaml\nname: 草稿\nnodes: [{id: a, type: magic}]\n```");
  const Json invalid = draft().Ok();
  EXPECT_EQ(invalid["name"], "草稿");
  EXPECT_EQ(invalid["warning"], "生成内容未通过格式校验：[node=a] 未知的节点类型: magic");
  // Neither draft was saved as a definition.
  EXPECT_EQ(Get("/definitions").Ok().size(), 0);

  // The engine is restarted so that it runs without the key, after which there is no model to ask.
  engine.config.llm.deepseek.api_key.clear();
  engine.Restart();
  EXPECT_EQ(draft().Summary(), "500 6001 AI 生成失败：AI 服务不可用");
}

TEST_F(FlowTest, AnApprovedHoldReleasesItsInstanceOnce) {
  const std::string instance = Start();
  // Sets the block directly. The condition matches every instance, and this test has just one.
  MUST(engine.Rows<model::FlowInstance>().Where("TRUE").Update({{"status", "compliance_block"}}));
  const std::string id = Get(instance).Ok()["instance_id"].String();
  // Three holds on the same instance. The order of insertion matters below, where the newest is
  // expected first.
  for (const char* hold : {"rejected", "first", "second"}) {
    engine.Insert(model::ComplianceLog{.log_id = hold, .instance_id = id, .content = hold});
  }
  // Rejecting a hold does not release the instance, so the step after it is still refused.
  Post("/compliance/rejected/reject").Ok();
  EXPECT_THAT(Post(instance + "/advance").message, StartsWith("流程已被合规拦截"));
  // Each pending hold is shown whole, as it is stored, newest first.
  const Json pending = Get("/compliance/pending").Ok();
  ASSERT_EQ(pending.size(), 2);
  const auto holds = engine.Rows<model::ComplianceLog>().Where("status = 'pending'");
  EXPECT_EQ(pending[0].Encode(), Json(MUST(holds.Where("log_id = 'second'").First())).Encode());
  EXPECT_EQ(pending[1].Encode(), Json(MUST(holds.Where("log_id = 'first'").First())).Encode());
  EXPECT_EQ(Get("/compliance/pending?limit=1").Ok().size(), 1);

  // One approval is enough to release the instance, although `second` is still pending.
  EXPECT_EQ(Post("/compliance/first/approve").Ok()["instance_resumed"], true);
  EXPECT_EQ(Post("/compliance/first/approve").code, 4000);
  // This approval succeeds too, but the instance is no longer blocked, so the answer reports that
  // there was nothing to resume.
  EXPECT_TRUE(Post("/compliance/second/approve").Ok().Has("resume_error"));
  EXPECT_EQ(Advance(instance), "review waiting_approval");
}

TEST_F(FlowTest, OnlyASimpleApprovalCanBeConfirmedAndEachIsDecidedOnce) {
  engine.Insert(model::ApprovalRequest{
      .request_id = "simple", .approver = "pm", .title = "t", .is_simple = true});
  engine.Insert(model::ApprovalRequest{.request_id = "grave", .approver = "ceo", .title = "t"});
  EXPECT_EQ(Get("/approvals/pending?approver=pm").Ok().size(), 1);
  // A limit that is not a number gives an empty list instead of an error, although two requests
  // are pending.
  EXPECT_EQ(Get("/approvals/pending?limit=x").Ok().size(), 0);

  // `is_simple` was left out for this one, so it takes a full approval or rejection and cannot be
  // confirmed.
  EXPECT_EQ(Post("/approvals/grave/confirm").code, 1001);
  EXPECT_EQ(Post("/approvals/simple/confirm").message, "已一键确认");
  EXPECT_EQ(Post("/approvals/simple/confirm").message, "审批请求已处理");
  EXPECT_EQ(Post("/approvals/grave/reject", {{"comment", "太贵"}}).message, "审批已拒绝");
  EXPECT_EQ(Post("/approvals/grave/approve").code, 4000);
  EXPECT_EQ(MUST(engine.Rows<model::ApprovalRequest>().Where("status = 'rejected'").First())
                .review_comment,
            "太贵");
}

TEST_F(FlowTest, AnOfflineTaskClosesOnceAndItsThreadLosesNoMessage) {
  const Json created = Post("/offline-tasks", {{"title", "盖章"}}).Ok();
  EXPECT_EQ(created["priority"], "normal");
  const std::string task = "/offline-tasks/" + created["task_id"].String();
  Post(task + "/complete", {{"feedback", "已盖"}}).Ok();
  // A completed task can no longer change its status, but its thread still takes messages, as the
  // next steps show.
  EXPECT_EQ(Post(task + "/need-help").Summary(), "404 4000 线下任务不存在或已完成");
  EXPECT_EQ(Get("/offline-tasks?status=completed").Ok()[0]["feedback"], "已盖");

  // Each append must answer a count of its own. A repeated number would mean that two appends had
  // read the same thread and one might be lost.
  const auto counts = test::Concurrently(5, [&](size_t index) {
    return Post(task + "/thread", {{"content", fmt::format("进展{}", index)}}).Ok()["count"].Int();
  });
  EXPECT_THAT(counts, UnorderedElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(Post(task + "/thread", {{"content", "好了"}}).Ok()["count"], 6);
  const Json thread = Json::ParseOrNull(Thread(created["task_id"].String()));
  ASSERT_EQ(thread.size(), 6);
  std::vector<std::string> contents;
  // The five came at once, so their order is open. The sixth was sent after they had all been
  // answered and must be last.
  for (size_t at = 0; at < 5; ++at) contents.push_back(thread[at]["content"].String());
  EXPECT_THAT(contents, UnorderedElementsAre("进展0", "进展1", "进展2", "进展3", "进展4"));
  // The message was sent without a role, which makes it the user's.
  EXPECT_EQ(thread[5]["role"], "user");
  EXPECT_EQ(thread[5]["content"], "好了");
  EXPECT_FALSE(thread[5]["timestamp"].String().empty());

  // A stored thread that is no list counts as an empty one.
  for (const std::string_view stored : {R"({"a": 1})", "null", R"("x")"}) {
    const std::string id = Post("/offline-tasks", {{"title", "盖章"}}).Ok()["task_id"].String();
    MUST(engine.Rows<model::OfflineTask>()
             .Where("task_id = ?", id)
             .Update({{"thread_context", stored}}));
    // The new message is counted as the first, with nothing of the stored value in front of it.
    EXPECT_EQ(Post("/offline-tasks/" + id + "/thread", {{"role", "pm"}, {"content", "重来"}})
                  .Ok()["count"],
              1)
        << stored;
    // The first 24 characters end right after the word `content`, which leaves out the timestamp
    // that differs in each run.
    EXPECT_EQ(Thread(id).substr(0, 24), R"([{"role": "pm", "content)") << stored;
  }
  EXPECT_EQ(Post("/offline-tasks/ot_none/thread", {{"content", "x"}}).Summary(),
            "404 4000 线下任务不存在");
}

// The thread is answered as the database's own text of one JSON list of its messages, as it was
// when the whole thread was one value: a list kept with the task comes first, and the bytes that
// bound the thread are those of that text.
TEST_F(FlowTest, AThreadIsAnsweredAsOneListOfItsMessages) {
  const std::string id = Post("/offline-tasks", {{"title", "盖章"}}).Ok()["task_id"].String();
  const std::string task = "/offline-tasks/" + id;
  EXPECT_EQ(Thread(id), "[]");
  Post(task + "/thread", {{"role", "pm"}, {"content", "说\"好\"\n"}}).Ok();
  const auto messages = [&](const std::string& of) {
    return MUST(
        engine.Rows<model::OfflineTaskMessage>().Where("task_id = ?", of).Order("id").Find());
  };
  const std::string stamp = messages(id).at(0).timestamp;
  // The database writes a space after each colon and comma, and the quotes and the line break in
  // the content stay escaped. Doubled braces are fmt's way to write one.
  EXPECT_EQ(Thread(id), fmt::format(R"([{{"role": "pm", "content": "说\"好\"\n", )"
                                    R"("timestamp": "{}"}}])",
                                    stamp));
  // A single message is charged for the two brackets around it as well, so its bytes equal the
  // length of the whole thread.
  EXPECT_EQ(static_cast<int64_t>(Thread(id).size()), messages(id).at(0).thread_bytes);

  // A list kept with the task, then messages of every kind of text.
  const std::string kept = R"([{"role": "user", "content": "旧的 \"一\"", "timestamp": "x"}])";
  const std::string older = Post("/offline-tasks", {{"title", "旧"}}).Ok()["task_id"].String();
  // `kept` is already written with the spacing and key order in which jsonb prints it, so its size
  // is exactly its share of the answer.
  MUST(engine.Rows<model::OfflineTask>()
           .Where("task_id = ?", older)
           .Update({{"thread_context", kept}}));
  // These cover an empty role, a backslash and control characters, characters outside ASCII,
  // quotes in the role as well as in the content, and a long text. Each must be escaped and
  // measured just as the database does it.
  const std::vector<std::pair<std::string, std::string>> sent = {{"", "back\\slash\t\x01\x1f"},
                                                                 {"审核", "😀 \u2028 \"q\" /"},
                                                                 {"a\"b", std::string(3000, 'z')}};
  for (const auto& [role, content] : sent) {
    Post("/offline-tasks/" + older + "/thread", {{"role", role}, {"content", content}}).Ok();
  }
  const std::string whole = Thread(older);
  // The database builds the same list by itself in one query, and the answer must match it to the
  // byte.
  EXPECT_EQ(whole, MUST(engine.db.ScanOne<std::string>(
                       engine.ctx,
                       "SELECT (thread_context || (SELECT jsonb_agg(jsonb_build_object('role', "
                       "role, 'content', content, 'timestamp', \"timestamp\") ORDER BY id) FROM "
                       "offline_task_messages m WHERE m.task_id = t.task_id))::text "
                       "FROM offline_tasks t WHERE task_id = ?",
                       older)));
  EXPECT_EQ(Json::ParseOrNull(whole).size(), 4);
  // Each message counts as its object plus two bytes. For a first message these are the brackets;
  // for a later one they are the comma and space before it. The kept list brings its own brackets,
  // so its length and the messages' bytes add up to the whole.
  int64_t bytes = static_cast<int64_t>(kept.size());
  for (const auto& message : messages(older)) bytes += message.thread_bytes;
  EXPECT_EQ(static_cast<int64_t>(whole.size()), bytes);
}

TEST_F(FlowTest, AThreadIsBoundedAlsoWhereMessagesComeAtOnce) {
  constexpr int64_t kLongest = 250'000'000;
  const auto new_task = [&] {
    return Post("/offline-tasks", {{"title", "盖章"}}).Ok()["task_id"].String();
  };
  const auto append = [&](const std::string& id) {
    return Post("/offline-tasks/" + id + "/thread", {{"content", "好"}});
  };
  const auto messages = [&](const std::string& id) {
    return MUST(engine.Rows<model::OfflineTaskMessage>().Where("task_id = ?", id).Count());
  };
  // What one such message adds to a thread.
  const std::string probe = new_task();
  append(probe).Ok();
  // Measured from a stored row and not written as a number, since it includes the role, the
  // timestamp and the punctuation.
  const int64_t one =
      MUST(engine.Rows<model::OfflineTaskMessage>().Where("task_id = ?", probe).First())
          .thread_bytes;
  // A thread one message short of full, and one two short.
  const auto nearly_full = [&](int64_t room) {
    const std::string id = new_task();
    // The row claims almost the whole bound in `thread_bytes` while its content is one character.
    // The bound is checked against the recorded bytes, so the test needs no text of 250 MB.
    engine.Insert(model::OfflineTaskMessage{
        .task_id = id, .role = "user", .content = "长", .thread_bytes = kLongest - room});
    return id;
  };
  const std::string full = nearly_full(one);
  // The message fills the thread to exactly 250000000 bytes, which is still allowed. The next one
  // is refused and, as the count shows, not stored.
  EXPECT_EQ(append(full).Ok()["count"], 2);
  EXPECT_EQ(append(full).Summary(), "400 1001 「thread_context」长度不能超过 250000000 个字节");
  EXPECT_EQ(messages(full), 2);

  const std::string two_short = nearly_full(2 * one);
  // There is room for two, so two of the five succeed in whatever order they arrive. A check made
  // apart from the write could let more of them through.
  const auto answers = test::Concurrently(5, [&](size_t) { return append(two_short).code; });
  EXPECT_THAT(answers, UnorderedElementsAre(0, 0, 1001, 1001, 1001));
  // The inserted row and the two that fitted.
  EXPECT_EQ(messages(two_short), 3);
}

// On an engine of several projects, what a caller writes of an offline task or an approval counts
// against its own project's agent.max_disk.
class FlowBoundTest : public ::testing::Test {
 protected:
  ApiAnswer Post(std::string_view path, const Json& body = {}) const {
    return engine.api().Post(fmt::format("/flow{}", path), body);
  }
  // Joins one SQL expression over all rows of a table in the order of their ids, so a single
  // string shows both the values and the number of rows.
  template <typename R>
  std::string Held(std::string_view column) const {
    return MUST(engine.Rows<R>().Where("TRUE").template Aggregate<std::string>(
        fmt::format("string_agg({}, ',' ORDER BY id)", column)));
  }

  test::TestEngine engine{[](config::Config& config) {
    test::TestEngine::AsHost(config);
    // 8 << 20 is 8388608 bytes, the 8.0 MiB that the refusals name.
    config.agent.max_disk = 8 << 20;
  }};
};

TEST_F(FlowBoundTest, AWriteThatWouldPassTheBoundIsRefusedAndLeavesNothing) {
  // Texts that the database cannot compress.
  const auto text = [](size_t bytes) { return crypto::RandomHex(bytes / 2); };
  const auto refused = [](const ApiAnswer& answer) {
    EXPECT_EQ(answer.code, 1001) << answer.Summary();
    EXPECT_THAT(answer.message, HasSubstr("past `agent.max_disk` (8.0 MiB)"));
    EXPECT_THAT(answer.message, HasSubstr("nothing was written"));
  };
  const Json created =
      Post("/offline-tasks", {{"title", "盖章"}, {"description", text(3 << 20)}}).Ok();
  // The project that a task is charged to is stored with it, as the query further down shows, but
  // is not part of the answer.
  EXPECT_FALSE(created.Has("charged_project_id"));
  const std::string task = "/offline-tasks/" + created["task_id"].String();
  // The description and this message bring project 7 to about 6 MiB. Another 3 MiB would make 9
  // and pass the bound of 8.
  EXPECT_EQ(Post(task + "/thread", {{"content", text(3 << 20)}}).Ok()["count"], 1);
  engine.Insert(model::ApprovalRequest{.request_id = "r", .title = "t"});
  engine.Insert(model::ComplianceLog{.log_id = "hold"});

  // Each of these would take project 7 past its bound.
  refused(Post("/offline-tasks", {{"title", "大"}, {"description", text(3 << 20)}}));
  refused(Post(task + "/thread", {{"content", text(3 << 20)}}));
  refused(Post(task + "/complete", {{"feedback", text(3 << 20)}}));
  refused(Post(task + "/reject", {{"feedback", text(3 << 20)}}));
  refused(Post("/approvals/r/reject", {{"comment", text(3 << 20)}}));
  refused(Post("/compliance/hold/approve", {{"comment", text(3 << 20)}}));
  // One row, still pending, with its one message, no feedback and the charge to project 7. A
  // refused task that had been kept would add a second entry after a comma.
  EXPECT_EQ(
      Held<model::OfflineTask>("status || ' ' || (SELECT count(*) FROM offline_task_messages m "
                               "WHERE m.task_id = offline_tasks.task_id) || ' ' "
                               "|| COALESCE(length(feedback), 0) || ' ' || charged_project_id"),
      "pending 1 0 7");
  EXPECT_EQ(Held<model::ApprovalRequest>("status || ' ' || COALESCE(length(review_comment), 0)"),
            "pending 0");
  EXPECT_EQ(Held<model::ComplianceLog>("status || ' ' || COALESCE(length(review_comment), 0)"),
            "pending 0");

  // What keeps no text of the caller's, or little, is still written.
  EXPECT_EQ(Post(task + "/thread", {{"content", "好了"}}).Ok()["count"], 2);
  // About 2 MiB are still free, so the same closing that was refused with a long feedback goes
  // through with a short one.
  Post(task + "/complete", {{"feedback", "已盖"}}).Ok();
  Post("/approvals/r/approve").Ok();
  EXPECT_EQ(Post("/compliance/hold/reject").message, "合规拦截已拒绝");
  EXPECT_EQ(Held<model::OfflineTask>("status || ' ' || feedback"), "completed 已盖");
  EXPECT_EQ(Held<model::ApprovalRequest>("status"), "approved");
  EXPECT_EQ(Held<model::ComplianceLog>("status"), "rejected");
  EXPECT_THAT(engine.api().Get("/flow/offline-tasks").Ok().Encode(),
              Not(HasSubstr("charged_project_id")));
}

// A task stays its maker's: a message counts to the project that writes it, and a feedback to
// the one that closes the task, so that another project's short reply moves nothing of the task
// onto it and gives its maker no room back.
TEST_F(FlowBoundTest, EachTextOfASharedTaskCountsToItsWriter) {
  const auto text = [](size_t bytes) { return crypto::RandomHex(bytes / 2); };
  // Takes the count anew from the stored rows and gives it in MiB.
  const auto counted = [&](std::string_view project) {
    return static_cast<double>(
               MUST(engine.Get<wiring::Core>().kept_rows.Counted(engine.ctx, project))) /
           (1 << 20);
  };
  const test::ApiClient other = engine.api({.project_id = std::string(test::kOtherProjectID)});
  const auto of_other = [&](std::string_view path, const Json& body) {
    return other.Post(fmt::format("/flow{}", path), body);
  };
  const std::string task =
      "/offline-tasks/" +
      Post("/offline-tasks", {{"title", "盖章"}, {"description", text(5 << 20)}})
          .Ok()["task_id"]
          .String();
  EXPECT_EQ(of_other(task + "/thread", {{"content", "好"}}).Ok()["count"], 1);
  // The reply of project 8 moved nothing: the 5 MiB stay with project 7, which therefore cannot
  // add 4 more.
  EXPECT_NEAR(counted("7"), 5, 0.01);
  EXPECT_NEAR(counted("8"), 0, 0.01);
  // Project 7 is still as full as its task makes it.
  EXPECT_EQ(Post(task + "/thread", {{"content", text(4 << 20)}}).code, 1001);

  EXPECT_EQ(of_other(task + "/thread", {{"content", text(2 << 20)}}).Ok()["count"], 2);
  EXPECT_EQ(Post(task + "/thread", {{"content", text(1 << 20)}}).Ok()["count"], 3);
  of_other(task + "/complete", {{"feedback", text(1 << 20)}}).Ok();
  // Project 7 has its description of 5 MiB and its message of 1. Project 8 has its message of 2
  // and the feedback of 1, although the task is not its own.
  EXPECT_NEAR(counted("7"), 6, 0.01);
  EXPECT_NEAR(counted("8"), 3, 0.01);
  // Each has the rest of its own room.
  EXPECT_EQ(of_other(task + "/thread", {{"content", text(4 << 20)}}).Ok()["count"], 4);
  // Project 8 went from 3 to 7 MiB and was let through. Project 7 holds 6, so 3 more are refused
  // and 1 more fits.
  EXPECT_EQ(Post(task + "/thread", {{"content", text(3 << 20)}}).code, 1001);
  EXPECT_EQ(Post(task + "/thread", {{"content", text(1 << 20)}}).Ok()["count"], 5);

  const std::string listed = engine.api().Get("/flow/offline-tasks").Ok().Encode();
  for (const std::string_view hidden :
       {"charged_project_id", "feedback_project_id", "thread_bytes"}) {
    EXPECT_THAT(listed, Not(HasSubstr(hidden)));
  }
}

// A message counts, as it is appended, what a count taken anew at start finds of its row, so that
// a project of many short replies is not let past its bound until the engine restarts.
TEST_F(FlowBoundTest, AShortMessageCountsAsItsRowIsCountedAnew) {
  const auto& kept = engine.Get<wiring::Core>().kept_rows;
  const std::string task =
      "/offline-tasks/" + Post("/offline-tasks", {{"title", "盖章"}}).Ok()["task_id"].String();
  const test::ApiClient other = engine.api({.project_id = std::string(test::kOtherProjectID)});
  // Taken after the task exists, so that the difference below covers just the replies.
  const uint64_t before = MUST(kept.Of(engine.ctx, test::kOtherProjectID));
  for (int index = 0; index < 200; ++index) {
    // With one character of content, nearly all that a reply takes up is the row around it. Over
    // 200 replies, a charge for the text alone would fall far behind.
    other.Post("/flow" + task + "/thread", {{"content", "好"}}).Ok();
  }
  const auto running =
      static_cast<double>(MUST(kept.Of(engine.ctx, test::kOtherProjectID)) - before);
  const auto counted = static_cast<double>(MUST(kept.Counted(engine.ctx, test::kOtherProjectID)));
  // The two counts need not be equal, but the running one must come to more than 85 percent of the
  // one taken anew.
  EXPECT_GT(running, 0.85 * counted) << running << " of " << counted;
}

}  // namespace
}  // namespace loom::corvane::handler
