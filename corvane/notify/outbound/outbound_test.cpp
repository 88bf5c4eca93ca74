#include "corvane/app/wiring/outbound.h"

#include <atomic>

#include "corvane/app/wiring/connectors.h"
#include "corvane/connector/providers/built_in.h"
#include "corvane/errors/errors.h"
#include "corvane/model/connector.h"
#include "corvane/model/project_config.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/engine/test_engine.h"
#include "testing/log/log_capture.h"
#include "testing/loopback/loopback_server.h"
#include "testing/mail_server/mail_server.h"
#include "testing/recording_connector/recording_connectors.h"

namespace loom::corvane::notify {
namespace {

using model::PermissionMode;
using ::testing::ElementsAre, ::testing::HasSubstr;

class OutboundTest : public ::testing::Test {
 protected:
  void Connect(const std::string& provider, const Json& config,
               const char* permission = PermissionMode::kWriteAuto) {
    wire.Connect(engine.Get<wiring::Connectors>().registry, provider, config, permission);
  }
  void ConnectTelegram(const char* permission = PermissionMode::kWriteAuto) {
    Connect("telegram", {{"notify_chat_id", -1001}}, permission);
  }

  Outbound& sender() { return engine.Get<wiring::OutboundNotifications>().sender; }
  Result<void> Send(std::string_view title, const std::vector<std::string>& channels = {}) {
    return sender().SendNotification(engine.ctx, "7", title, "内容", channels);
  }
  int64_t InApp() { return MUST(engine.Rows<model::Notification>().Count()); }
  bool Logged(std::string_view message) {
    return test::Eventually([&] { return logs.Find(message).has_value(); });
  }
  bool Reaches(size_t calls) {
    return test::Eventually([&] { return wire.size() >= calls; });
  }

  test::RecordingConnectors wire;
  test::TestEngine engine{[](auto& config) {
    config.notify.min_interval = -1s;
    test::TestEngine::AllowLoopback(config);
  }};
  const test::LogCapture logs;
};

TEST_F(OutboundTest, RecordsForTheOwnerAndDeliversOnEveryChannelOnce) {
  MUST(engine.Rows<model::ProjectConfig>().Where("TRUE").Update({{"owner_user_id", "42"}}));
  ConnectTelegram();
  Connect("feishu", {{"notify_receive_id", " oc_1 "}});
  Connect("email", {{"notify_to", "a@example.com, b@example.com"}});
  test::DashboardViewer viewer(engine.Get<wiring::Core>().hub);

  ASSERT_OK(Send("项目预算熔断"));
  viewer.Await("autoops_notification");
  const Json shown = engine.api().Get("/notifications").Ok()["list"][0];
  EXPECT_EQ(shown["priority"], "urgent");
  EXPECT_EQ(shown["type"], "budget_alert");
  EXPECT_EQ(shown["ref_url"], "/project/7/autoops/human");

  ASSERT_TRUE(Reaches(3));
  const auto calls = wire.calls();
  EXPECT_THAT(calls[0].params["to"].Strings(), ElementsAre("a@example.com", "b@example.com"));
  EXPECT_EQ(calls[0].task_id, fmt::format("notification:{}", shown["id"]));
  EXPECT_EQ(calls[1].params, (Json{{"receive_id_type", "chat_id"},
                                   {"receive_id", "oc_1"},
                                   {"msg_type", "text"},
                                   {"content", R"({"text":"项目预算熔断\n内容"})"}}));
  EXPECT_EQ(calls[2].params["chat_id"], "-1001");
  EXPECT_EQ(calls[2].params["severity"], "error");

  ASSERT_OK(Send("项目预算熔断"));
  ASSERT_OK(Send("无处可去", {"sms"}));
  // A long name that begins as a channel's is still no channel of its own.
  ASSERT_OK(Send("名字太长", {"feishu" + std::string(100, ' ') + "x"}));
  ASSERT_OK(Send("只发飞书", {" Feishu ", ""}));
  ASSERT_TRUE(Reaches(4));
  EXPECT_EQ(wire.calls()[3].connector_id, "feishu-1");
  EXPECT_EQ(InApp(), 5);

  engine.clock.Advance(6min);
  ASSERT_OK(Send("项目预算熔断"));
  EXPECT_TRUE(Reaches(7));
}

// A channel's name as a sender reads it is short, and reaches what the whole name reaches.
TEST_F(OutboundTest, SendsToAChannelAsItsNameIsRead) {
  const std::string spaced = "feishu" + std::string(100, ' ') + "x";
  const std::string led = std::string(100'000, ' ') + " Feishu ";
  const std::string wide = "\xc3\xa9" + std::string(200, 'e');
  for (const auto& [given, read] : std::initializer_list<std::pair<std::string, std::string>>{
           {" Feishu ", "Feishu"},
           {"", ""},
           {" \t ", ""},
           {spaced, "feishu" + std::string(58, ' ') + "."},
           {led, "Feishu"},
           {wide, "\xc3\xa9" + std::string(63, 'e') + "."}}) {
    EXPECT_EQ(ChannelNameAsRead(given), read) << given.size();
  }

  Connect("feishu", {{"notify_receive_id", "oc_1"}});
  ASSERT_OK(Send("读作原名", {ChannelNameAsRead(spaced), ChannelNameAsRead(led)}));
  ASSERT_OK(Send("不是飞书", {ChannelNameAsRead(spaced)}));
  ASSERT_OK(Send("照读", {ChannelNameAsRead(led)}));
  ASSERT_TRUE(Reaches(2));
  EXPECT_TRUE(Logged("notify: unsupported notify channel, skipped"));
  EXPECT_EQ(wire.size(), 2);
}

// The same notification through the real connectors, to the services they speak to.
TEST_F(OutboundTest, ReachesTheMailServerFeishuAndTelegram) {
  test::LoopbackServer service;
  service.On("*", Json{{"ok", true},
                       {"code", 0},
                       {"tenant_access_token", "t"},
                       {"expire", 7200},
                       {"result", Json::Object()}});
  connector::AddBuiltInProviders(engine.Get<wiring::Connectors>().factory,
                                 engine.Get<wiring::Core>().cipher, engine.clock,
                                 engine.Get<wiring::Core>().outbound_guard,
                                 {.feishu = service.url(), .telegram = service.url()});
  const test::MailServer smtp;
  const auto add = [&](const Json& registration, const Json& notify) {
    Json body = registration;
    body.Set("config", Json(registration["config"]).Merge(notify));
    engine.api().Post("/connectors", body).Ok();
  };
  add(smtp.Registration(), {{"notify_to", "a@x.test"}});
  add({{"name", "飞书"},
       {"type", "im"},
       {"provider", "feishu"},
       {"permission", "write_auto"},
       {"config", {{"app_id", "a"}, {"app_secret", "s"}}}},
      {{"notify_receive_id", "oc_1"}});
  add({{"name", "电报"},
       {"type", "im"},
       {"provider", "telegram"},
       {"permission", "write_auto"},
       {"config", {{"bot_token", "b"}}}},
      {{"notify_chat_id", "-1001"}});

  ASSERT_OK(Send("任务需人工处理"));
  ASSERT_TRUE(test::Eventually([&] { return !service.Requests("/botb/sendMessage").empty(); }));
  const test::ReceivedMail mail = smtp.Mails().at(0);
  EXPECT_THAT(mail.to, ElementsAre("a@x.test"));
  EXPECT_EQ(mail.subject, "任务需人工处理");
  std::vector<std::string> paths;
  for (const auto& request : service.Requests()) paths.push_back(request.path);
  EXPECT_THAT(paths, ElementsAre("/open-apis/auth/v3/tenant_access_token/internal",
                                 "/open-apis/im/v1/messages", "/botb/sendMessage"));
  EXPECT_EQ(service.Requests()[1].json["receive_id"], "oc_1");
  EXPECT_THAT(service.Requests()[2].body, HasSubstr("chat_id=-1001"));
}

// Of a connector's configuration only where its messages go is read, a sealed value opened; one
// that cannot be read at all, or names no receiver, leaves its channel out.
TEST_F(OutboundTest, ReadsOnlyWhereTheMessagesGoOfAConfiguration) {
  const secrets::Cipher& cipher = engine.Get<wiring::Core>().cipher;
  Connect("telegram", {{"notify_chat_id", MUST(cipher.EncryptString(" -1001 "))},
                       {"bot_token", MUST(cipher.EncryptString("b"))}});
  Connect("feishu", Json::Array({1}));
  Connect("email", {{"notify", "a@x.test"}, {"smtp_host", "127.0.0.1"}});

  ASSERT_OK(Send("标题"));
  ASSERT_TRUE(Reaches(1));
  EXPECT_EQ(wire.calls()[0].params["chat_id"], "-1001");
  ASSERT_TRUE(Logged("notify: no outbound target, skipped"));
  EXPECT_EQ(logs.Find("notify: no outbound target, skipped")->fields["reason"],
            "email 连接器未配置 notify_to 收件人");
  EXPECT_EQ(logs.Find("notify: decrypt connector config failed")->fields["connector_id"],
            "feishu-1");
  EXPECT_EQ(wire.size(), 1);
}

TEST_F(OutboundTest, GivesAFailingChannelFourAttempts) {
  ConnectTelegram();
  wire.failing = true;
  ASSERT_OK(Send("标题"));
  ASSERT_TRUE(engine.clock.AdvanceUntil(1min, [&] {
    return logs.Find("notify: outbound retries exhausted, giving up (in-app record kept)")
        .has_value();
  }));
  EXPECT_EQ(wire.size(), 4);
}

TEST_F(OutboundTest, StopsAtTheDailyLimitUntilTheNextDay) {
  engine.config.notify.daily_limit_per_channel = 2;
  engine.Restart();
  ConnectTelegram();
  for (const auto* title : {"一", "二", "三"}) ASSERT_OK(Send(title));
  ASSERT_TRUE(Logged(
      "notify: daily outbound limit reached, further outbound dropped (in-app records kept)"));
  EXPECT_EQ(wire.size(), 2);

  engine.clock.Advance(24h);
  ASSERT_OK(Send("四"));
  EXPECT_TRUE(Reaches(3));
}

TEST_F(OutboundTest, LeavesAReviewedConnectorOnePendingCall) {
  ConnectTelegram(PermissionMode::kWriteReview);
  ASSERT_OK(Send("标题"));
  ASSERT_TRUE(Logged("notify: outbound dispatch"));
  EXPECT_EQ(logs.Find("notify: outbound dispatch")->fields["status"], "pending_review");
  engine.clock.Advance(1min);
  EXPECT_EQ(wire.size(), 0);
  EXPECT_THAT(MUST(engine.Rows<model::ConnectorAuditLog>().Pluck<std::string>("status")),
              ElementsAre("pending"));
}

// A caller's message is sent by the engine's worker, yet the call that holds it is its project's;
// the engine's own notices stay no project's.
TEST_F(OutboundTest, ChargesTheCallOfACallersMessageToItsProject) {
  ConnectTelegram(PermissionMode::kWriteReview);
  ASSERT_OK(sender().RelayNotification(engine.ctx, "7", "任务", "一段话", {}));
  ASSERT_OK(sender().SendNotification(engine.ctx, "7", "项目预算熔断", "超支", {}));
  ASSERT_TRUE(
      test::Eventually([&] { return MUST(engine.Rows<model::ConnectorAuditLog>().Count()) == 2; }));
  EXPECT_THAT(MUST(engine.Rows<model::ConnectorAuditLog>().Order("id").Pluck<std::string>(
                  "COALESCE(charged_project_id, '')")),
              ElementsAre("7", ""));
}

TEST_F(OutboundTest, KeepsTheRecordWhenNothingCanBeQueued) {
  engine.config.notify.queue_size = 1;
  engine.Restart();
  ConnectTelegram();
  wire.failing = true;
  EXPECT_TRUE(Send("  ").error().Is(kErrDispatchEmptyTitle));
  ASSERT_OK(Send("占住发送者"));
  ASSERT_TRUE(Reaches(1));
  ASSERT_OK(Send("排队"));
  EXPECT_TRUE(Send("挤不进").error().Is(kErrDispatchQueueFull));

  const Time before = SystemClock().Now();
  sender().Stop();
  EXPECT_LT(SystemClock().Since(before), 5s) << "a retry wait must not hold up the shutdown";
  EXPECT_TRUE(Send("太晚").error().Is(kErrDispatchClosed));

  engine.config.notify.enabled = false;
  engine.Restart();
  EXPECT_TRUE(Send("未启用").error().Is(kErrDispatchDisabled));
  EXPECT_EQ(InApp(), 5);
  EXPECT_EQ(wire.size(), 1);
}

// A project that keeps all that it may: every write weighed in it is refused.
struct FullRoom final : config::RowRoom {
  Result<void> Keep(const Context&, std::string_view, uint64_t, const Write&) const override {
    ++asked;
    return RefusedInput(kErrValidation, "past agent.max_disk");
  }
  void Stored(std::string_view project_id, uint64_t bytes) const override {
    (project_id.empty() ? stored_for_none : stored_for_project) += bytes;
  }
  mutable int asked = 0;
  mutable std::atomic<uint64_t> stored_for_project = 0;
  mutable std::atomic<uint64_t> stored_for_none = 0;
};

TEST_F(OutboundTest, RecordsAndDeliversTheEnginesOwnNoticesHoweverFullTheProjectIs) {
  wiring::Core& core = engine.Get<wiring::Core>();
  const FullRoom full;
  // The connector's audit trail is as full as the notices' records.
  connector::Registry registry(core.db, core.cipher, full, engine.Get<wiring::Connectors>().factory,
                               core.clock);
  wire.Connect(registry, "telegram", {{"notify_chat_id", -1001}});
  Outbound outbound(Inbox(core.db, engine.Get<wiring::Notifications>().service, full, core.hub),
                    registry, core.clock, ConfigFromEnv(core.config.notify));
  outbound.Start();

  ASSERT_OK(outbound.SendNotification(engine.ctx, "7", "项目预算熔断", "超支", {}));
  ASSERT_OK(outbound.SendNotification(engine.ctx, "7", "项目已终止", "预算耗尽", {}));
  EXPECT_EQ(InApp(), 2);
  ASSERT_TRUE(Reaches(2));
  EXPECT_EQ(full.asked, 0);
  EXPECT_EQ(MUST(engine.Rows<model::ConnectorAuditLog>().Count()), 2);
  // The records count to their project as they are written.
  EXPECT_GE(full.stored_for_project, std::string_view("项目预算熔断超支项目已终止预算耗尽").size());

  // A caller's own message is weighed, and refused with nothing recorded or sent.
  const auto relayed = outbound.RelayNotification(engine.ctx, "7", "任务", "一段长文", {});
  ASSERT_FALSE(relayed);
  ASSERT_NE(relayed.error().refusal(), nullptr);
  EXPECT_EQ(relayed.error().refusal()->code, kErrValidation);
  EXPECT_EQ(full.asked, 1);
  outbound.Stop();
  EXPECT_EQ(InApp(), 2);
  EXPECT_EQ(wire.size(), 2);
  // And so do the calls that delivered them, which are no project's.
  EXPECT_GT(full.stored_for_none, 0);

  // Where there is room, a caller's message is recorded and sent as the engine's are.
  Connect("feishu", {{"notify_receive_id", "oc_1"}});
  ASSERT_OK(sender().RelayNotification(engine.ctx, "7", "任务", "一段话", {}));
  EXPECT_EQ(InApp(), 3);
  EXPECT_TRUE(Reaches(3));
}

TEST_F(OutboundTest, StillMakesAPacedAttemptWhenStoppedDuringThePause) {
  engine.config.notify.min_interval = 1h;
  engine.Restart();
  ConnectTelegram();
  ASSERT_OK(Send("一"));
  ASSERT_TRUE(Reaches(1));
  ASSERT_OK(Send("二"));
  ASSERT_TRUE(test::Eventually([&] { return logs.Count("notify: auto-ops notify via") == 2; }));

  sender().Stop();
  EXPECT_EQ(wire.size(), 2) << "the second notification waited only for its pacing slot";
}

TEST(ConfigFromEnvTest, PutsTheEnvironmentOverTheSectionOverTheDefaults) {
  const config::NotifyConfig section{.queue_size = -1, .max_retry = 0, .retry_backoff_secs = 2};
  EXPECT_EQ(ConfigFromEnv(section).queue_size, 256);
  EXPECT_EQ(ConfigFromEnv(section).max_retry, 3);
  EXPECT_THAT(ConfigFromEnv(section).retry_backoff, ElementsAre(30s, 2min));

  const test::ScopedEnv retries("QX_NOTIFY_MAX_RETRY", "0");
  const test::ScopedEnv interval("QX_NOTIFY_MIN_INTERVAL", "1500");
  const test::ScopedEnv size("QX_NOTIFY_QUEUE_SIZE", "many");
  EXPECT_EQ(ConfigFromEnv(section).max_retry, 0);
  EXPECT_EQ(ConfigFromEnv(section).min_interval, 1500ms);
  EXPECT_EQ(ConfigFromEnv(section).queue_size, 256);
}

TEST(ConfigTest, NormalizedReplacesOnlyWhatCannotWork) {
  const Config odd = Normalized({.queue_size = 0,
                                 .min_interval = -1s,
                                 .daily_limit_per_channel = -5,
                                 .max_retry = -1,
                                 .retry_backoff = {},
                                 .dedup_window = 0s});
  EXPECT_EQ(odd.queue_size, 256);
  EXPECT_EQ(odd.min_interval, 0s);
  EXPECT_EQ(odd.daily_limit_per_channel, 50);
  EXPECT_EQ(odd.max_retry, 3);
  EXPECT_THAT(odd.retry_backoff, ElementsAre(30s, 2min, 10min));
  EXPECT_EQ(odd.dedup_window, 5min);

  const Config kept = Normalized({.min_interval = 0s, .max_retry = 0, .dedup_window = -1s});
  EXPECT_EQ(kept.min_interval, 2s);
  EXPECT_EQ(kept.max_retry, 0);
  EXPECT_EQ(kept.dedup_window, -1s);
}

}  // namespace
}  // namespace loom::corvane::notify
