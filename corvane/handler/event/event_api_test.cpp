#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/app/wiring/agent_runs.h"
#include "corvane/app/wiring/event_dispatch.h"
#include "corvane/app/wiring/events.h"
#include "corvane/model/agent.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using model::Event, model::EventAssignment;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::IsEmpty, ::testing::StartsWith;

class EventTest : public ::testing::Test {
 protected:
  void Employ(const std::string& id, const std::string& role = "", const char* project = "7") {
    engine.Insert(model::Agent{.agent_id = id, .project_id = project, .name = id});
    Listen(id, role, project);
  }
  void Listen(const std::string& id, const std::string& role = "", const char* project = "7") {
    engine.Insert(model::AgentConfig{.config_id = id,
                                     .agent_id = id,
                                     .agent_name = id + " 号",
                                     .role = role,
                                     .run_mode = "event_listen",
                                     .event_triggers = R"(["order.*"])",
                                     .project_id = project,
                                     .enabled = true});
  }
  ScopeExit KeepBusy(const std::string& id) {
    auto& agents = engine.Get<wiring::AgentRuns>().coordinator;
    MUST(agents.StartAgent(engine.ctx, id));
    return agents.KeepBusy(id, "other-run");
  }

  std::string Report(const std::string& title = "新订单", const char* project = "7") {
    const Json body = {{"source", "shop"}, {"event_type", "order.new"}, {"title", title}};
    return engine.api({.project_id = project}).Post("/events", body).Ok()["event_id"].String();
  }
  static Json Rating(const std::string& id, std::string_view priority) {
    return {{"event_id", id}, {"priority", priority}, {"score", 80}, {"summary", "大单"}};
  }
  void Classify(const std::string& answer) {
    model.When("事件分析专家", answer);
    MUST(dispatch().classifier.ProcessBatch(engine.ctx));
  }
  // Reports an event, has it rated and waits for its outcome.
  Event Dispatch(std::string_view priority, const std::string& title = "新订单") {
    const std::string id = Report(title);
    Classify(Json::Array({Rating(id, priority)}).Encode());
    return Settled(id);
  }
  Event Settled(const std::string& id) {
    EXPECT_TRUE(test::Eventually([&] { return Stored(id).status != "processing"; }));
    return Stored(id);
  }
  Event Stored(const std::string& id) { return MUST(bus().GetEvent(engine.ctx, id)); }

  std::vector<std::string> Assignments() {
    return MUST(engine.Rows<EventAssignment>().Order("id").Pluck<std::string>(
        "agent_id || ' ' || status || ' ' || dispatch_mode"));
  }
  int64_t Runs() { return MUST(engine.Rows<model::AgentRun>().Count()); }
  void Scan() { dispatch().coordinator.queue().ProcessQueuedAssignments(engine.ctx); }

  wiring::EventDispatch& dispatch() { return engine.Get<wiring::EventDispatch>(); }
  event::EventBus& bus() { return engine.Get<wiring::Events>().bus; }

  test::ModelServer model;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AsHost)};
};

TEST_F(EventTest, AnEventIsRatedAtItsProjectsCostAndReachesOnlyThatProjectsListener) {
  Employ("seller");
  Employ("stranger", "", "9");
  const std::string ours = Report(Repeat("长", 255));
  const std::string theirs = Report("别家", "8");
  const Json ratings = Json::Array({Rating(ours, "important"), Rating(theirs, "low")});
  model.When("事件分析专家", "好的：\n```json\n" + ratings.Encode() + "\n```");
  ASSERT_TRUE(test::Eventually([&] {
    if (model.Calls().empty()) engine.clock.Advance(10s);
    return Stored(theirs).status == "ignored" && Stored(ours).status == "processed";
  }));

  EXPECT_EQ(Stored(ours).score, 80);
  EXPECT_THAT(Stored(ours).assigned_agents.items, ElementsAre("seller"));
  EXPECT_THAT(Stored(theirs).process_result, StartsWith("项目 8 无 event_listen 配置"));
  EXPECT_THAT(Assignments(), ElementsAre("seller processing async"));
  EXPECT_EQ(MUST(engine.Rows<model::AgentRun>().First()).trigger_source, "event:" + ours);
  EXPECT_THAT(
      MUST(engine.Rows<model::TokenBillingRecord>().Order("id").Pluck<std::string>("project_id")),
      ElementsAre("7", "8"));
}

TEST_F(EventTest, ABusyListenerTakesUrgentEventsAtOnceAndOthersOneByOneWhenIdle) {
  Employ("seller");
  {
    const ScopeExit busy = KeepBusy("seller");
    EXPECT_EQ(Dispatch("normal").status, "processed");
    Dispatch("important");
    Scan();
    EXPECT_EQ(Runs(), 0);
  }
  Scan();
  EXPECT_THAT(Assignments(), ElementsAre("seller processing async", "seller assigned async"));
  EXPECT_EQ(Runs(), 1);
  const auto run = MUST(engine.Rows<model::AgentRun>().First());
  EXPECT_EQ(run.agent_name, "seller 号");
  EXPECT_EQ(run.trigger_mode, "event_listen");

  Employ("buyer");
  const ScopeExit busy = KeepBusy("buyer");
  Dispatch("urgent");
  EXPECT_EQ(Assignments().back(), "buyer processing multi");
}

TEST_F(EventTest, ExecutivesHearOnlyOfWhatMattersAndNonEmployeesOfNothing) {
  Employ("boss", "ceo");
  EXPECT_THAT(Dispatch("normal").process_result, HasSubstr("匹配到 1 个事件监听者但无一接单"));
  EXPECT_THAT(Assignments(), IsEmpty());

  Listen("ghost");
  Employ("seller");
  EXPECT_THAT(Dispatch("important").assigned_agents.items, ElementsAre("seller", "boss"));
  EXPECT_THAT(Assignments(),
              ElementsAre("ghost failed async", "seller processing async", "boss assigned async"));
}

TEST_F(EventTest, WaitingRowsHideNoNewerOnesAndOrphanedRowsFail) {
  Employ("slow");
  Employ("free");
  const ScopeExit busy = KeepBusy("slow");
  const std::string id = Report();
  const auto queue = [&](const std::string& event_id, const char* agent) {
    return engine.Insert(EventAssignment{
        .event_id = event_id, .agent_id = agent, .status = "assigned", .dispatch_mode = "async"});
  };
  for (int i = 0; i < 12; ++i) queue(id, "slow");
  queue("gone", "free");
  queue(id, "unconfigured");
  queue(id, "free");
  Scan();

  const auto rows = Assignments();
  EXPECT_THAT(std::span(rows).subspan(11),
              ElementsAre("slow assigned async", "free failed async", "unconfigured failed async",
                          "free processing async"));
}

TEST_F(EventTest, AHandOverLostInARestartIsMadeUpOnceAndNeverAcrossProjects) {
  Employ("seller");
  engine.Stop();
  engine.Insert(
      Event{.event_id = "e", .event_type = "order.new", .project_id = "7", .status = "processing"});
  const auto classified = [&](const char* id, const char* project) {
    return engine.Insert(Event{.event_id = id,
                               .event_type = "event_classified",
                               .raw_payload = R"({"original_event_id":"e"})",
                               .project_id = project,
                               .status = "processing"});
  };
  classified("foreign", "8");
  const Event lost = classified("lost", "7");
  engine.clock.Advance(6min);
  engine.Start();
  ASSERT_TRUE(test::Eventually([&] {
    if (Stored("foreign").status == "processing") engine.clock.Advance(5s);
    return Stored("lost").status == "processed";
  }));
  EXPECT_THAT(Stored("foreign").process_result, StartsWith("拒绝派单（防串项目）"));

  ASSERT_OK(dispatch().coordinator.HandleClassifiedEvent(engine.ctx, lost));
  EXPECT_EQ(Runs(), 1);
}

TEST_F(EventTest, APassingOutageLosesNoHandOver) {
  Employ("seller");
  const std::string id = Report();
  engine.Insert(EventAssignment{
      .event_id = id, .agent_id = "seller", .status = "assigned", .dispatch_mode = "async"});
  const Event classified{
      .event_id = "c", .raw_payload = json::Encode({{"original_event_id", id}}), .project_id = "7"};

  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE events RENAME TO unreachable"));
  Scan();
  EXPECT_FALSE(dispatch().coordinator.HandleClassifiedEvent(engine.ctx, classified));
  EXPECT_THAT(Assignments(), ElementsAre("seller assigned async"));

  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE unreachable RENAME TO events"));
  Scan();
  EXPECT_EQ(Runs(), 1);
}

TEST_F(EventTest, ARunThatCannotStartFailsEveryRowOfItsEventAndAgent) {
  Employ("seller");
  const auto hand_over = [&](const std::string& event_id, const char* agent, const char* status) {
    engine.Insert(EventAssignment{
        .event_id = event_id, .agent_id = agent, .status = status, .dispatch_mode = "async"});
  };
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE agent_runs ADD CONSTRAINT broken CHECK (FALSE)"));

  // Started at once, for an idle listener.
  const std::string direct = Report();
  hand_over(direct, "seller", "processing");
  Classify(Json::Array({Rating(direct, "normal")}).Encode());
  EXPECT_EQ(Settled(direct).status, "ignored");
  EXPECT_THAT(Assignments(), ElementsAre("seller failed async", "seller failed async"));

  // Started by the queue, once the listener is idle.
  const std::string queued = Report("另一单");
  hand_over(queued, "seller", "processing");
  hand_over(queued, "seller", "assigned");
  hand_over(queued, "buyer", "processing");
  Scan();
  EXPECT_THAT(Assignments(),
              ElementsAre("seller failed async", "seller failed async", "seller failed async",
                          "seller failed async", "buyer processing async"));
}

TEST_F(EventTest, UnusableAnswersEndAnEventButAnAbsentModelDoesNot) {
  const std::string id = Report();
  Classify("没有结果");
  Classify(Json::Array({Rating(id, Repeat("x", 17))}).Encode());
  model.Next(test::ModelReply::Refusal(400));
  Classify("[]");
  EXPECT_EQ(Stored(id).status, "pending");
  EXPECT_EQ(MUST(engine.Rows<Event>().Count()), 1);

  Classify(R"([{"score": 85.5}])");
  EXPECT_THAT(Stored(id).process_result, StartsWith("classification unusable 3 times"));

  const std::string overlooked = Report();
  Classify("[]");
  EXPECT_EQ(Stored(overlooked).process_result, "classification missing, dead-lettered");
}

TEST_F(EventTest, TheModelIsShownEachContentCutOnACharacterAfterFiveHundredBytes) {
  const auto report = [&](const std::string& content) {
    const Json body = {
        {"source", "shop"}, {"event_type", "order.new"}, {"title", "t"}, {"content", content}};
    return engine.api().Post("/events", body).Ok()["event_id"].String();
  };
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"小单", "小单"},
      {Repeat("a", 500), Repeat("a", 500)},
      {Repeat("a", 501), Repeat("a", 500) + "..."},
      {Repeat("好", 167), Repeat("好", 166) + "..."},
      {"a" + Repeat("好", 10000), "a" + Repeat("好", 166) + "..."},
  };
  std::vector<std::string> ids;
  for (const auto& [content, _] : shown) ids.push_back(report(content));
  Classify("[]");
  const std::string prompt = model.Prompt();
  for (size_t n = 0; n < shown.size(); ++n) {
    EXPECT_THAT(prompt, HasSubstr(fmt::format(R"("event_id":"{}",)", ids[n]) +
                                  R"("source":"shop","event_type":"order.new","title":"t",)" +
                                  R"("content":")" + shown[n].second + R"("})"))
        << n;
  }
  // Each row is still told by what was read of it.
  for (const std::string& id : ids) {
    EXPECT_EQ(Stored(id).process_result, "classification missing, dead-lettered");
  }
}

TEST_F(EventTest, AnEventClosedDuringTheModelCallStaysClosed) {
  const std::string rated = Report();
  const std::string overlooked = Report();
  model.server().Once("POST /chat/completions", [&](http::Request& request) -> Result<http::Reply> {
    MUST(engine.Rows<Event>().Where("true").Update({{"status", "processed"}}));
    return test::ModelReply(Json::Array({Rating(rated, "low")}).Encode()).ToAnswer()(request);
  });
  Classify("");
  EXPECT_EQ(Stored(rated).status, "processed");
  EXPECT_EQ(Stored(overlooked).status, "processed");
  EXPECT_EQ(MUST(engine.Rows<Event>().Count()), 2);
}

TEST_F(EventTest, TheApiShowsAndChangesOnlyTheCallersEvents) {
  const auto api = engine.api();
  const std::string ours = "/events/" + Report();
  const std::string theirs = "/events/" + Report("别家", "8");

  const Json page = api.Get("/events?limit=500&offset=-5").Ok();
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(page["limit"], 50);
  EXPECT_EQ(page["offset"], 0);
  EXPECT_EQ(page["list"][0]["priority"], "normal");
  for (const auto& answer :
       {api.Get(theirs), api.Get(theirs + "/assignments"), api.Get("/events/x"),
        api.Put(theirs + "/status", {{"status", "ignored"}})}) {
    EXPECT_EQ(answer.Summary(), "404 4000 资源不存在");
  }
  EXPECT_EQ(
      api.Post("/events", {{"source", "s"}, {"event_type", "t"}, {"project_id", "8"}}).Summary(),
      "403 3000 无权限访问");
  EXPECT_THAT(api.Put(ours + "/status", {{"status", "done"}}).Summary(), StartsWith("400 1001"));

  api.Put(ours + "/status", {{"status", " processed "}}).Ok();
  EXPECT_NE(api.Get(ours).Ok()["processed_at"], Json());
  EXPECT_EQ(api.Get("/events?status=pending").Ok()["total"], 0);
}

}  // namespace
}  // namespace loom::corvane::handler
