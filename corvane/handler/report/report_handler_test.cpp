#include <thread>

#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/reports.h"
#include "corvane/model/agent.h"
#include "corvane/model/agent_run.h"
#include "corvane/model/flow.h"
#include "corvane/model/flow_request.h"
#include "corvane/model/ledger.h"
#include "corvane/model/report.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/mail_server/mail_server.h"
#include "testing/model_server/model_server.h"
#include "testing/recording_connector/recording_connectors.h"

namespace loom::corvane::handler {
namespace {

using model::ReportRecord;
using ::testing::AllOf, ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

class ReportTest : public ::testing::Test {
 protected:
  test::ApiAnswer Generate(std::string_view type, bool push = false) const {
    return engine.api().Post("/reports/generate",
                             {{"project_id", "7"}, {"report_type", type}, {"push", push}});
  }
  // Ok() is called on every answer, so this also expects the change to succeed. It returns the
  // settings as the route answers them.
  Json Configure(const Json& change) const {
    return engine.api().Put("/reports/config", Json{{"project_id", "7"}}.Merge(change)).Ok();
  }
  // Connectors may write without review unless a test passes another permission, as the feishu
  // case for pending_review does.
  void Connect(const std::string& provider, const Json& config = Json::Object(),
               const char* permission = model::PermissionMode::kWriteAuto) {
    wire.Connect(engine.Get<wiring::Connectors>().registry, provider, config, permission);
  }
  // The highest id is the report made last.
  ReportRecord Stored() const { return MUST(engine.Rows<ReportRecord>().Order("id DESC").First()); }
  // Leaves out reports whose push has not been dealt with yet, so a test that waits on this list
  // waits for the push as well as for the writing.
  std::vector<std::string> PushedTypes() const {
    return MUST(engine.Rows<ReportRecord>()
                    .Where("push_status <> 'pending'")
                    .Order("id")
                    .Pluck<std::string>("report_type"));
  }
  void GoTo(const CivilTime& time) {
    // The clock is moved by a difference, so the target is reached whatever time the engine
    // started with.
    engine.clock.Advance(Time::FromCivil(time) - engine.clock.Now());
  }

  // The order matters: engine is built from model, and members are destroyed in reverse, so the
  // engine is gone before the servers it calls.
  test::ModelServer model;
  test::RecordingConnectors wire;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AllowLoopback)};
  // Outside every window of the scheduler, on the day before a Monday that is the 1st.
  static constexpr CivilTime kEve{2085, 9, 30, 12};
};

TEST_F(ReportTest, TheModelWritesFromTheProjectsOwnFiguresAndABrokenAnswerGivesTheFixedText) {
  // Project 7 gets one completed and one failed task, hence 2 in all and 1 / 2 = 50.0%. The failed
  // task of project 8 would make it 3 if it were counted.
  engine.Insert(
      model::TaskQueue{.task_id = "a", .project_id = "7", .title = "t", .status = "completed"});
  engine.Insert(
      model::TaskQueue{.task_id = "b", .project_id = "7", .title = "t", .status = "failed"});
  engine.Insert(
      model::TaskQueue{.task_id = "c", .project_id = "8", .title = "t", .status = "failed"});
  engine.Insert(model::ProjectLedger{.project_id = 7, .type = "income", .amount = 12.5});
  model.Next("# 一切顺利");
  EXPECT_EQ(Generate("monthly").Ok()["summary"], "# 一切顺利");
  EXPECT_THAT(model.Prompt(),
              AllOf(HasSubstr("任务总数: 2 | 已完成: 1 | 运行中: 0 | 失败: 1（完成率: 50.0%）"),
                    HasSubstr("累计收入: 12.50 | 累计成本: 0.00")));

  // The model stops in mid-answer. The report must then be the fixed text as a whole, with nothing
  // of the half-written one.
  model.Next(test::ModelReply("写到一半").ThenBreak());
  EXPECT_THAT(Generate("daily").Ok()["content"].String(),
              AllOf(StartsWith("# 项目日报\n\n**生成时间**: "), HasSubstr("- LLM 调用: 1 次\n")));
  // The broken call is billed too: one row for the monthly report and one for the daily.
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>()
                     .Where("log_ref LIKE '%report_generate%'")
                     .Count()),
            2);
  // The monthly report took id 1, so the type filter leaves only id 2.
  EXPECT_EQ(test::Pluck(engine.api().Get("/reports/history?project_id=7&type=daily").Ok(), "id"),
            std::vector<std::string>{"2"});
}

TEST_F(ReportTest, RunsAndWaitingWorkCountForTheProjectOfTheirAgentOrFlow) {
  // Runs, offline tasks and approval requests carry no project here, only the id of an agent or a
  // flow instance. Each project gets one of each, so a count of 2 would mean that the link was
  // ignored.
  for (const std::string project : {"7", "8"}) {
    const std::string id = "of-" + project;
    engine.Insert(model::Agent{.agent_id = id, .project_id = project, .name = id, .role = "r"});
    engine.Insert(model::AgentRun{.run_id = id, .agent_id = id});
    engine.Insert(model::FlowInstance{.instance_id = id, .flow_id = "f", .project_id = project});
    engine.Insert(model::OfflineTask{.task_id = id, .instance_id = id, .title = "t"});
    engine.Insert(model::ApprovalRequest{.request_id = id, .instance_id = id, .title = "t"});
  }
  Generate("monthly").Ok();
  EXPECT_THAT(model.Prompt(), AllOf(HasSubstr("期间 Agent 运行: 1 次"),
                                    HasSubstr("待处理离线任务: 1 | 待审批请求: 1")));
}

TEST_F(ReportTest, ThePushStatusIsTheWorstOutcomeOfTheChannels) {
  GoTo(kEve);
  // No channel has been configured yet, and the push still succeeds, as logged_only.
  EXPECT_EQ(Generate("daily", true).Ok()["push_status"], "logged_only");
  const auto resend = [&] { return engine.api().Post("/reports/1/send").message; };

  // Neither channel has a connector yet. The route still answers success; only the stored status
  // tells.
  Configure({{"push_channels", Json::Array({"email", "telegram"})}});
  EXPECT_EQ(resend(), "报告已重新推送");
  EXPECT_EQ(Stored().push_status, "no_connector");

  const test::MailServer smtp;
  engine.api().Post("/connectors", smtp.Registration()).Ok();
  Connect("telegram", {{"notify_chat_id", -1001}});
  // Email fails for want of recipients, yet telegram is still tried, as the last recorded call
  // shows. One failed channel is enough to fail the whole push.
  EXPECT_THAT(
      resend(),
      StartsWith("推送报告失败: push report partially failed: push report via connector email"));
  EXPECT_THAT(Stored().error_msg, HasSubstr("报告配置没有可用收件人"));
  // The chat id was configured as a number and goes out as text.
  EXPECT_EQ(wire.calls().back().params,
            (Json{{"chat_id", "-1001"}, {"text", "日报 - 2085-09-30\nok"}}));

  // The leading space is trimmed and the empty entry dropped, which leaves one recipient. The push
  // that follows must also clear the error left by the one before.
  Configure({{"recipients", Json::Array({" a@x.test", ""})}});
  resend();
  EXPECT_EQ(Stored().push_status, "sent");
  EXPECT_EQ(Stored().error_msg, "");
  const test::ReceivedMail mail = smtp.Mails().at(0);
  EXPECT_THAT(mail.to, ElementsAre("a@x.test"));
  EXPECT_EQ(mail.subject, "日报 - 2085-09-30");
  EXPECT_EQ(mail.body, "ok");

  // This connector needs a review before it writes, so the push ends as pending_review, which
  // outranks the log channel's outcome.
  Connect("feishu", {{"notify_receive_id", "oc_1"}}, model::PermissionMode::kWriteReview);
  Configure({{"push_channels", Json::Array({"log", "feishu"})}});
  resend();
  EXPECT_EQ(Stored().push_status, "pending_review");
  EXPECT_TRUE(Stored().sent_at.has_value());
}

// Of a chat connector's configuration, a report reads where its notifications go, a sealed value
// opened, and nothing else.
TEST_F(ReportTest, AChatReportGoesWhereTheConnectorsNotificationsGo) {
  GoTo(kEve);
  Generate("daily").Ok();
  const secrets::Cipher& cipher = engine.Get<wiring::Core>().cipher;
  // The sealed receiver must arrive opened as "oc_1", while app_secret must not show up among the
  // call's parameters.
  Connect("feishu", {{"notify_receive_id", MUST(cipher.EncryptString("oc_1"))},
                     {"notify_receive_id_type", "open_id"},
                     {"app_secret", MUST(cipher.EncryptString("s"))}});
  // Has a chat_id but no notify_chat_id; the first must not be used in place of the second.
  Connect("telegram", {{"bot_token", "b"}, {"chat_id", "-1001"}});
  Configure({{"push_channels", Json::Array({"feishu", "telegram"})}});

  engine.api().Post("/reports/1/send");
  // Only feishu was called. Telegram failed before any call, and that alone makes the stored
  // status failed.
  ASSERT_EQ(wire.size(), 1);
  EXPECT_EQ(wire.calls()[0].params, (Json{{"receive_id_type", "open_id"},
                                          {"receive_id", "oc_1"},
                                          {"msg_type", "text"},
                                          {"content", R"({"text":"日报 - 2085-09-30\nok"})"}}));
  EXPECT_EQ(Stored().push_status, "failed");
  EXPECT_THAT(Stored().error_msg, HasSubstr("telegram 连接器未配置 notify_chat_id"));
}

TEST_F(ReportTest, OnAMondayThatIsTheFirstEachReportIsWrittenOnceAlsoAcrossARestart) {
  GoTo(kEve);
  // Nothing is changed here: this read is the only thing the test does for project 7 before the
  // scheduler is expected to write its reports.
  engine.api().Get("/reports/config?project_id=7").Ok();
  GoTo({2085, 10, 1, 9});
  ASSERT_TRUE(engine.clock.AdvanceUntil(2s, [&] { return PushedTypes().size() >= 2; }));
  // Restarted after at least two reports are out, so the new run must find out from stored data
  // which are done and write only the rest.
  engine.Restart();
  ASSERT_TRUE(engine.clock.AdvanceUntil(10s, [&] { return PushedTypes().size() >= 3; }));
  EXPECT_GE(Stored().generated_at.Civil().minute, 6);

  // Runs on past the third report, so that a repeated one would have time to appear in the exact
  // list below.
  ASSERT_TRUE(
      engine.clock.AdvanceUntil(30s, [&] { return engine.clock.Now().Civil().minute > 11; }));
  EXPECT_THAT(PushedTypes(), ElementsAre("daily", "weekly", "monthly"));
}

TEST_F(ReportTest, TheSchedulerRunsOnceAndStartsAgainAfterAStop) {
  GoTo(kEve);
  Configure({{"weekly_enabled", false}, {"monthly_enabled", false}});
  report::ReportScheduler& scheduler = engine.Get<wiring::Reports>().scheduler;
  // Stopping twice and starting twice must have the effect of doing each once; a second running
  // loop could write the daily report again.
  scheduler.StopScheduler();
  scheduler.StopScheduler();
  scheduler.StartScheduler();
  scheduler.StartScheduler();

  GoTo({2085, 10, 2, 9});
  ASSERT_TRUE(engine.clock.AdvanceUntil(2s, [&] { return !PushedTypes().empty(); }));
  ASSERT_TRUE(
      engine.clock.AdvanceUntil(30s, [&] { return engine.clock.Now().Civil().minute > 6; }));
  EXPECT_THAT(PushedTypes(), ElementsAre("daily"));
}

TEST_F(ReportTest, AChangeWritesWhatItNamesAndAnswersTheRowAsStored) {
  GoTo(kEve);
  Configure({{"recipients", Json::Array({"a@x.test"})},
             {"push_channels", Json::Array({"log", "email"})}});
  const auto stored = [&] { return engine.api().Get("/reports/config?project_id=7").Ok(); };
  const Json lists = stored();
  // Names one switch only. The other switches and both lists must come back as they were, in the
  // answer and in the stored row.
  const Json switched = Configure({{"daily_enabled", false}});
  EXPECT_EQ(switched["daily_enabled"], false);
  EXPECT_EQ(switched["weekly_enabled"], true);
  EXPECT_EQ(switched["recipients"], lists["recipients"]);
  EXPECT_EQ(switched["push_channels"], lists["push_channels"]);
  EXPECT_EQ(stored(), switched);

  const Json channels = Configure({{"push_channels", Json::Array({"log"})}});
  EXPECT_EQ(channels["recipients"], lists["recipients"]);
  // The answer holds a list as its JSON text, so it is compared with a string and not with an
  // array.
  EXPECT_EQ(channels["push_channels"], R"(["log"])");
  EXPECT_EQ(channels["daily_enabled"], false);
  EXPECT_EQ(stored()["updated_at"], channels["updated_at"]);
}

TEST_F(ReportTest, ChangesAndReadsAtOnceNeitherUndoNorMixEachOther) {
  GoTo(kEve);
  const auto stored = [&] { return engine.api().Get("/reports/config?project_id=7").Ok(); };
  // Two pairs of lists, each written whole: an answer that holds one list of each pair mixes a
  // change with what came before it.
  const Json pairs[] = {
      Json{{"recipients", Json::Array({"a@x.test"})}, {"push_channels", Json::Array({"log"})}},
      Json{{"recipients", Json::Array({"b@x.test", "c@x.test"})},
           {"push_channels", Json::Array({"email", "log"})}}};
  // True if both lists come from the same pair. They arrive as JSON text and are parsed first, so
  // spacing does not matter.
  const auto paired = [&](const Json& answer) {
    for (const Json& pair : pairs) {
      if (Json::ParseOrNull(answer["recipients"].String()) == pair["recipients"] &&
          Json::ParseOrNull(answer["push_channels"].String()) == pair["push_channels"]) {
        return true;
      }
    }
    return false;
  };
  for (int round = 0; round < 12; ++round) {
    // Turns both switches on again, so that each round can show that they were turned off.
    Configure(Json{{"daily_enabled", true}, {"weekly_enabled", true}}.Merge(pairs[0]));
    // Sized before the threads start: each one writes its own element, and the vector never
    // reallocates under them.
    std::vector<Json> answers(10);
    {
      // The threads are joined when this block ends, so the answers are complete before they are
      // read below.
      std::vector<std::jthread> callers;
      callers.emplace_back([&] { answers[0] = Configure({{"daily_enabled", false}}); });
      callers.emplace_back([&] { answers[1] = Configure({{"weekly_enabled", false}}); });
      for (size_t i = 2; i < answers.size(); ++i) {
        // Even numbers write and odd ones read: 2 and 6 store the second pair, 4 and 8 the first,
        // and 3, 5, 7 and 9 only look. The index is captured by value because the loop moves on
        // while the threads run.
        callers.emplace_back(
            [&, i] { answers[i] = i % 2 == 0 ? Configure(pairs[(i / 2) % 2]) : stored(); });
      }
    }
    const Json now = stored();
    // Each switch was turned off by a different caller. A change that wrote back the whole row as
    // it had read it could turn the other one on again.
    EXPECT_EQ(now["daily_enabled"], false) << "round " << round;
    EXPECT_EQ(now["weekly_enabled"], false) << "round " << round;
    EXPECT_TRUE(paired(now)) << now.Encode();
    for (const Json& answer : answers) EXPECT_TRUE(paired(answer)) << answer.Encode();
  }
}

TEST_F(ReportTest, Refusals) {
  GoTo(kEve);
  const test::ApiClient api = engine.api();
  // Takes id 1 but belongs to project 8, so the caller must get the same answer as for a report
  // that does not exist.
  engine.Insert(ReportRecord{.project_id = "8", .report_type = "daily", .title = "别人的"});
  EXPECT_EQ(api.Get("/reports/1").Summary(), "404 4000 报告不存在");
  EXPECT_EQ(api.Post("/reports/abc/send").code, 4000);
  EXPECT_EQ(api.Get("/reports/history?project_id=8").code, 3000);
  EXPECT_EQ(api.Get("/reports/config").Summary(), "400 1000 project_id 不能为空");
  EXPECT_EQ(Generate("Daily").Summary(), "400 1000 report_type 无效，可选: daily/weekly/monthly");

  EXPECT_EQ(Configure({{"daily_enabled", false}})["weekly_enabled"], true);
  // Turns off the switch for generating only; the settings hang on another one and stay readable.
  api.Put("/features/auto_report", {{"project_id", 7}, {"enabled", false}}).Ok();
  EXPECT_EQ(Generate("daily").message, "智能报告功能未启用，请在功能开关中开启 auto_report");
  EXPECT_EQ(api.Get("/reports/config?project_id=7").Ok()["daily_enabled"], false);
}

}  // namespace
}  // namespace loom::corvane::handler
