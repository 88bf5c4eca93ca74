#include <atomic>
#include <set>

#include <gmock/gmock.h>

#include "base/crypto/aes.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "corvane/app/wiring/connectors.h"
#include "corvane/connector/providers/built_in.h"
#include "corvane/model/agent.h"
#include "corvane/model/change_log.h"
#include "corvane/model/event.h"
#include "corvane/model/project_grant.h"
#include "corvane/notify/chat_target.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::handler {
namespace {

using ::testing::AllOf, ::testing::Each, ::testing::ElementsAre, ::testing::HasSubstr,
    ::testing::Not, ::testing::StartsWith, ::testing::UnorderedElementsAre;
using Call = model::ConnectorAuditLog;

class ConnectorTest : public ::testing::Test {
 protected:
  ConnectorTest() {
    service.On("*", Json{{"ok", true}, {"access_token", "from-the-service"}});
    connector::AddBuiltInProviders(engine.Get<wiring::Connectors>().factory,
                                   engine.Get<wiring::Core>().cipher, engine.clock,
                                   engine.Get<wiring::Core>().outbound_guard,
                                   {.feishu = service.url(), .slack = service.url()});
  }

  test::ApiAnswer TryRegister(std::string_view provider, const Json& config,
                              const Json& more = {}) {
    const Json body{{"name", "通知"}, {"type", "im"}, {"provider", provider}, {"config", config}};
    return engine.api().Post("/connectors", Json(body).Merge(more));
  }
  std::string Register(std::string_view provider, const Json& config, const Json& more = {}) {
    return TryRegister(provider, config, more).Ok()["connector_id"].String();
  }
  std::string Slack(std::string_view permission) {
    return Register("slack", {{"bot_token", "first"}}, {{"permission", permission}});
  }

  test::ApiAnswer Send(const std::string& id, const Json& more = {}) {
    const Json params =
        Json{{"channel", "C1"}, {"text", "hi"}, {"password", "hunter22"}}.Merge(more);
    return engine.api().Post("/connectors/execute",
                             {{"connector_id", id}, {"tool", "send_message"}, {"params", params}});
  }
  uint64_t Hold(const std::string& id) { return Send(id).Ok()["audit_id"].Uint(); }
  test::ApiAnswer Decide(uint64_t audit_id, std::string_view verb, const test::Caller& by = {}) {
    return engine.api(by).Post(fmt::format("/connectors/audit/{}/{}", audit_id, verb),
                               {{"reviewer_id", "claimed"}, {"note", "好"}, {"reason", "不"}});
  }
  Call LastCall() { return MUST(engine.Rows<Call>().Order("id DESC").First()); }

  test::LoopbackServer service;
  test::TestEngine engine{test::TestEngine::AllowLoopback};
};

// Long parameters, which the call's row borrows and its seal lets go of as it is written, are sent
// once approved as they were asked, whichever of several held writes is approved while the others
// wait and more are held.
TEST_F(ConnectorTest, AHeldWriteOfLongParametersSendsWhatWasAsked) {
  const std::string id = Slack("write_review");
  const std::string plain(3 << 20, 'a');
  const std::string escaped = plain + "\n\"\\\x01 中文 ✓";
  const std::vector<Json> asked = {
      Json{{"channel", "C1"}, {"text", plain}},
      Json{{"channel", "C1"}, {"text", escaped}, {"blocks", Json::Array({plain + "b", 1})}},
      Json{{"channel", "C1"}, {"text", plain + "\xff\xfe"}, {"text", plain + "c"}},
      Json{{"channel", "C1"}, {"text", std::string("x\0y", 3) + plain}},
  };
  std::vector<uint64_t> held;
  for (const Json& params : asked) {
    held.push_back(engine.api()
                       .Post("/connectors/execute",
                             {{"connector_id", id}, {"tool", "send_message"}, {"params", params}})
                       .Ok()["audit_id"]
                       .Uint());
  }
  // The service is sent the text as a decoder reads the parameters.
  std::vector<std::string> expected;
  for (const Json& params : asked) {
    expected.push_back(Json(MUST(json::Decode<JsonMap>(params.Encode())))["text"].String());
  }
  const auto approved = test::Concurrently(asked.size(), [&](size_t index) {
    if (index % 2 == 0) Hold(id);
    return Decide(held[index], "approve").code;
  });
  EXPECT_THAT(approved, Each(0));
  std::vector<std::string> sent;
  for (const auto& request : service.Requests()) {
    if (request.json["text"].StringView().size() > 100)
      sent.push_back(request.json["text"].String());
  }
  std::ranges::sort(sent);
  std::ranges::sort(expected);
  EXPECT_TRUE(sent == expected) << sent.size();  // not printed: megabytes
}

TEST_F(ConnectorTest, AHeldWriteIsSentOnceByOneOfSeveralApprovals) {
  const Json held = Send(Slack("write_review")).Ok();
  EXPECT_EQ(held["status"], "pending_review");
  EXPECT_THAT(LastCall().raw_request.value(), StartsWith("enc::"));
  EXPECT_THAT(engine.api().Get("/connectors/audit?status=pending").body,
              AllOf(HasSubstr("***"), Not(HasSubstr("hunter22")), Not(HasSubstr("enc::"))));
  EXPECT_TRUE(service.Requests().empty());

  const auto codes = test::Concurrently(
      4, [&](size_t) { return Decide(held["audit_id"].Uint(), "approve").code; });
  EXPECT_THAT(codes, UnorderedElementsAre(0, 1001, 1001, 1001));
  ASSERT_EQ(service.Requests().size(), 1);
  EXPECT_EQ(service.Requests()[0].json, (Json{{"channel", "C1"}, {"text", "hi"}}));
  const Call call = LastCall();
  EXPECT_EQ(call.status, "executed");
  EXPECT_EQ(call.reviewer_id, "u42");
  EXPECT_FALSE(call.raw_request || call.params_sha256);
}

TEST_F(ConnectorTest, ARejectedWriteCanNeverRun) {
  const uint64_t held = Hold(Slack("write_review"));
  EXPECT_EQ(Decide(held, "reject", {.user_id = 0}).message, "已拒绝");
  EXPECT_EQ(LastCall().reviewer_id + LastCall().review_note, "claimed不");
  EXPECT_FALSE(LastCall().raw_request);
  EXPECT_EQ(Decide(held, "reject").Summary(), "500 5000 audit log 1 status is not pending");
  EXPECT_EQ(Decide(held, "approve").Summary(),
            "400 1001 audit log 1 already processed (status=rejected)");
  EXPECT_EQ(Decide(99, "approve").code, 4000);
  EXPECT_EQ(engine.api().Post("/connectors/audit/-1/approve").message, "audit_id invalid");
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(ConnectorTest, AnApprovalFailsClosed) {
  const auto overwrite_sealed = [&](const std::optional<std::string>& sealed) {
    MUST(engine.Rows<Call>().WhereID(LastCall().id).Update({{"raw_request", sealed}}));
  };
  const std::string other =
      MUST(engine.Get<wiring::Core>().cipher.EncryptString(R"({"text":"x"})"));
  const auto api = engine.api();
  const std::pair<std::string, std::function<void(const std::string&)>> cases[] = {
      {"params_drift", [&](auto&) { overwrite_sealed(other); }},
      {"legacy_redacted_snapshot", [&](auto&) { overwrite_sealed({}); }},
      {"not registered", [&](auto& path) { api.Post(path + "/kill"); }},
  };
  for (const auto& [reason, spoil] : cases) {
    const std::string id = Slack("write_review");
    const uint64_t held = Hold(id);
    spoil("/connectors/" + id);
    EXPECT_THAT(Decide(held, "approve").Summary(),
                AllOf(StartsWith("500 5000"), HasSubstr(reason)));
    const Call call = LastCall();
    EXPECT_EQ(call.status, "failed");
    EXPECT_THAT(call.response.value(), HasSubstr(reason));
    EXPECT_TRUE(!call.raw_request && call.params_sha256);
  }
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(ConnectorTest, AWriteHeldByAPausedConnectorWaitsForItToOpenAgain) {
  const auto api = engine.api();
  const auto set = [&](const std::string& id, std::string_view key, std::string_view value) {
    api.Put(fmt::format("/connectors/{}/{}", id, key), {{key, value}}).Ok();
  };
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"status is inactive", "status", "inactive", "active"},
      {"does not allow write", "permission", "read", "write_review"},
  };
  size_t sent = 0;
  for (const auto& [reason, key, paused, reopened] : cases) {
    const std::string id = Slack("write_review");
    const uint64_t held = Hold(id);
    set(id, key, paused);
    EXPECT_THAT(Decide(held, "approve").Summary(),
                AllOf(StartsWith("500 5000"), HasSubstr(reason)));
    const Call waiting = LastCall();
    EXPECT_EQ(waiting.status, "pending");
    EXPECT_THAT(waiting.review_note, HasSubstr(reason));
    EXPECT_EQ(waiting.reviewer_id, "");
    EXPECT_TRUE(waiting.raw_request && waiting.params_sha256);
    EXPECT_EQ(service.Requests().size(), sent);

    set(id, key, reopened);
    EXPECT_EQ(Decide(held, "approve").Ok()["status"], "done");
    EXPECT_EQ(LastCall().status, "executed");
    EXPECT_EQ(service.Requests().size(), ++sent);
  }

  const std::string id = Slack("write_review");
  const uint64_t held = Hold(id);
  set(id, "status", "inactive");
  EXPECT_EQ(Decide(held, "approve").code, 5000);
  EXPECT_EQ(Decide(held, "reject").message, "已拒绝");
  EXPECT_EQ(LastCall().status, "rejected");
  EXPECT_FALSE(LastCall().raw_request);
  EXPECT_EQ(service.Requests().size(), sent);
}

TEST_F(ConnectorTest, AWriteInFlightCannotBeApprovedIntoASecondOne) {
  service.Once("*", [&](http::Request&) -> Result<http::Reply> {
    EXPECT_THAT(Decide(LastCall().id, "approve").message, StartsWith("legacy_redacted_snapshot"));
    return http::JsonReply(200, {{"ok", true}});
  });
  EXPECT_EQ(Send(Slack("write_auto")).Ok()["status"], "done");
  EXPECT_EQ(service.Requests().size(), 1);
  EXPECT_EQ(LastCall().status, "executed");
}

TEST_F(ConnectorTest, AWriteOnItsWayRunsToItsEndWhenTheCallerGivesUp) {
  const std::string id = Slack("write_auto");
  const Canceller caller(engine.ctx);
  service.Once("*", [&](http::Request&) -> Result<http::Reply> {
    caller.Cancel();
    return http::JsonReply(200, {{"ok", true}});
  });
  const auto sent = engine.Get<wiring::Connectors>().registry.Execute(
      caller.context(),
      {.connector_id = id, .tool = "send_message", .params = {{"channel", "C1"}, {"text", "hi"}}});
  EXPECT_EQ(MUST(sent).status, "done");
  EXPECT_EQ(LastCall().status, "executed");
}

TEST_F(ConnectorTest, AnApprovedCallThatFailsIsRecordedWithoutSecrets) {
  service.On("/open-apis/im/*", http::TextReply(400, "bad password=hunter22"));
  const uint64_t held = Hold(Register("feishu", Json::Object(), {{"permission", "write_review"}}));
  EXPECT_EQ(Decide(held, "approve").Summary(), "400 1001 外部服务不可用，审核执行失败");
  EXPECT_EQ(Json::ParseOrNull(*LastCall().response)["error"], "feishu API 400: bad password=***");
}

TEST_F(ConnectorTest, AnApprovalWhoseEndIsNotStoredSaysSoAndIsNeverRepeated) {
  const uint64_t held = Hold(Slack("write_review"));
  MUST(engine.db.Exec(engine.ctx,
                      "ALTER TABLE connector_audit_logs ADD CHECK (status <> 'executed')"));
  EXPECT_THAT(Decide(held, "approve").Summary(),
              StartsWith("500 5001 审批已处理，但审计终态未落库"));
  EXPECT_EQ(Decide(held, "approve").message, "audit log 1 already processed (status=approved)");
  EXPECT_EQ(service.Requests().size(), 1);
}

TEST_F(ConnectorTest, TextThatTheDatabaseRefusesIsStillAuditedAndSentUnchanged) {
  const std::string text("a\0b", 3);
  const Json held = Send(Slack("write_review"), {{"text", text}}).Ok();
  EXPECT_EQ(Decide(held["audit_id"].Uint(), "approve").Ok()["status"], "done");
  EXPECT_EQ(service.Await()[0].json["text"], text);
}

TEST_F(ConnectorTest, RefusedCallsSendNothingAndAreAudited) {
  const auto expect_refusal = [&](const test::ApiAnswer& answer, const std::string& reason) {
    EXPECT_THAT(answer.message, HasSubstr(reason));
    const Call call = LastCall();
    EXPECT_EQ(call.status, "failed");
    EXPECT_EQ(Json::ParseOrNull(*call.request)["password"], "***");
    EXPECT_EQ(Json::ParseOrNull(*call.response)["error"], answer.message);
    EXPECT_FALSE(call.raw_request);
  };
  expect_refusal(Send(Slack("")), "does not allow write operations");

  const std::string limited =
      Register("slack", {{"rate_limit", {{"qps", 2}}}},
               {{"permission", "write_auto"}, {"data_scope", R"({"contacts": ["ann"]})"}});
  const Json outside{{"to", Json::Array({"ann", "eve"})}};
  expect_refusal(Send(limited, outside), R"(（step 4）：contact "eve" not in data scope)");
  engine.clock.Advance(1s);
  std::vector<std::string> answers =
      test::Concurrently(3, [&](size_t) { return Send(limited).message; });
  EXPECT_THAT(answers,
              UnorderedElementsAre("success", "success",
                                   HasSubstr("（step 5）：rate limit exceeded: QPS 2.0 >= 2.0")));
  EXPECT_EQ(service.Requests().size(), 2);
}

TEST_F(ConnectorTest, CallsWhileTheConnectorChangesSeeItWhollyBeforeOrAfter) {
  const std::string id = Slack("write_auto");
  const std::string path = "/connectors/" + id + "/permission";
  const auto api = engine.api();
  const std::vector<std::string> answers = test::Concurrently(12, [&](size_t index) {
    if (index % 3 != 0) return Send(id).message;
    api.Put(path, {{"permission", index % 2 == 0 ? "write_auto" : "read"}}).Ok();
    return std::string("changed");
  });
  size_t sent = 0;
  for (const std::string& answer : answers) {
    if (answer == "success") ++sent;
    EXPECT_THAT(answer, ::testing::AnyOf("success", "changed",
                                         HasSubstr("does not allow write operations")));
  }
  EXPECT_EQ(service.Requests().size(), sent);

  // The rate limit follows the configuration of the latest registration, and outlasts a change
  // of the permission.
  Register("slack", {{"bot_token", "first"}, {"rate_limit", {{"qps", 1}}}},
           {{"connector_id", id}, {"permission", "read"}});
  api.Put(path, {{"permission", "write_auto"}}).Ok();
  engine.clock.Advance(1s);
  EXPECT_EQ(Send(id).message, "success");
  EXPECT_THAT(Send(id).message, HasSubstr("（step 5）：rate limit exceeded: QPS 1.0 >= 1.0"));
}

TEST_F(ConnectorTest, AChangedRowKeepsTheConfigurationAndACallHoldsTheRowItLookedUp) {
  connector::Registry& registry = engine.Get<wiring::Connectors>().registry;
  const std::string id =
      Register("slack", {{"bot_token", "first"}, {"notify_receive_id", "C1"}, {"extra", 7}},
               {{"permission", "write_review"}});
  const auto config = [&](const model::Connector& row) {
    return MUST(registry.DecryptedConfig(engine.ctx, row)).Sorted();
  };
  const Json registered = config(*registry.GetMeta(engine.ctx, id));
  EXPECT_EQ(registered, (Json{{"bot_token", "first"}, {"extra", 7}, {"notify_receive_id", "C1"}}));

  // One change while a call holds the row, and one while none does.
  const connector::LiveConnector held = MUST(registry.GetActive(id));
  engine.api().Put("/connectors/" + id + "/permission", {{"permission", "read"}}).Ok();
  engine.api().Put("/connectors/" + id + "/status", {{"status", "active"}}).Ok();
  const connector::CachedRow now = registry.GetMeta(engine.ctx, id);
  EXPECT_EQ((std::pair{held.row->permission, config(*held.row)}),
            (std::pair{std::string("write_review"), registered}));
  EXPECT_EQ((std::pair{now->permission, config(*now)}),
            (std::pair{std::string("read"), registered}));
}

TEST_F(ConnectorTest, ALongConfigurationIsReadFromTheDatabaseBeforeAndAfterAChange) {
  connector::Registry& registry = engine.Get<wiring::Connectors>().registry;
  const std::string token((size_t{1} << 20) + 1, 't');
  const std::string id = Register(
      "slack", {{"bot_token", token}, {"notify_receive_id", "C1"}, {"rate_limit", {{"qps", 3}}}},
      {{"permission", "write_review"}});
  const auto read = [&] {
    const connector::LiveConnector live = MUST(registry.GetActive(id));
    const Json settings =
        MUST(registry.DecryptedSettings<notify::MessageSettings>(engine.ctx, *live.row));
    return std::tuple{
        live.row->config.size(), live.row->permission,
        MUST(registry.DecryptedConfig(engine.ctx, *live.row))["bot_token"].String() == token,
        settings["notify_receive_id"].String(), live.rate_limit.qps};
  };
  // The cache leaves it in the database, and reads the rate limit of it once.
  EXPECT_EQ(read(),
            (std::tuple{size_t{0}, std::string("write_review"), true, std::string("C1"), 3.0}));
  engine.api().Put("/connectors/" + id + "/permission", {{"permission", "read"}}).Ok();
  EXPECT_EQ(read(), (std::tuple{size_t{0}, std::string("read"), true, std::string("C1"), 3.0}));
  // As after a restart.
  registry.LoadInstance(MUST(engine.Rows<model::Connector>().Where("connector_id = ?", id).First()),
                        registry.GetInstance(id));
  EXPECT_EQ(read(), (std::tuple{size_t{0}, std::string("read"), true, std::string("C1"), 3.0}));
}

// A configuration is stored alike however long it is: a NUL outside its credentials, which the
// column cannot hold, is left out, one within a credential is sealed with it, and the escapes that
// look like one but are not stay; the connector signs with what was sent.
TEST_F(ConnectorTest, AConfigurationWithNulsIsStoredAlikeShortOrLong) {
  connector::Registry& registry = engine.Get<wiring::Connectors>().registry;
  const std::string nul(1, '\0');
  for (const size_t length : {size_t{10}, (size_t{1} << 20) + 1}) {
    const std::string token = std::string(length, 't') + nul + "😀";
    const std::string note = std::string(length, 'n') + nul + "\\u0000" + nul;
    const std::string id = Register("slack",
                                    {{"bot_token", token},
                                     {"note" + nul, note},
                                     {"notify_receive_id", "C1" + nul},
                                     {"rate_limit", {{"qps", 3}}}},
                                    {{"permission", "write_auto"}});
    const auto row = MUST(engine.Rows<model::Connector>().Where("connector_id = ?", id).First());
    const Json stored = MUST(registry.DecryptedConfig(engine.ctx, row));
    EXPECT_EQ(stored["bot_token"].String(), token) << length;
    EXPECT_EQ(stored["note"].String(), std::string(length, 'n') + "\\u0000") << length;
    EXPECT_EQ(stored["notify_receive_id"].String(), "C1") << length;
    EXPECT_EQ(MUST(registry.GetActive(id)).rate_limit.qps, 3.0) << length;
    EXPECT_EQ(Send(id).message, "success") << length;
  }
}

TEST_F(ConnectorTest, AChangeAfterARollbackFromTheChangeLogCachesTheConfigurationRestored) {
  connector::Registry& registry = engine.Get<wiring::Connectors>().registry;
  const std::string id = Register("slack", {{"bot_token", "first"}, {"rate_limit", {{"qps", 2}}}},
                                  {{"permission", "write_review"}});
  Register("slack", {{"bot_token", "second"}, {"rate_limit", {{"qps", 4}}}},
           {{"connector_id", id}, {"permission", "write_review"}});
  // The change log puts version 1 back in the database, which the cache does not hear of.
  engine.clock.Advance(1s);
  const auto entry = engine.Insert(
      model::ChangeLog{.project_id = "7",
                       .entity_type = "connector",
                       .entity_id = id,
                       .action = "update",
                       .rollback_point = Json{{"connector_id", id}, {"version", 1}}.Encode()});
  engine.api().Post(fmt::format("/projects/7/autoops/change-log/{}/rollback", entry.id)).Ok();

  engine.api().Put("/connectors/" + id + "/status", {{"status", "active"}}).Ok();
  const connector::LiveConnector live = MUST(registry.GetActive(id));
  EXPECT_EQ(MUST(registry.DecryptedConfig(engine.ctx, *live.row))["bot_token"], "first");
  EXPECT_EQ(live.rate_limit.qps, 2);
  // A change when nothing changed behind the cache keeps what it holds.
  engine.api().Put("/connectors/" + id + "/permission", {{"permission", "read"}}).Ok();
  const connector::LiveConnector after = MUST(registry.GetActive(id));
  EXPECT_EQ(MUST(registry.DecryptedConfig(engine.ctx, *after.row))["bot_token"], "first");
  EXPECT_EQ((std::pair{after.row->permission, after.rate_limit.qps}),
            (std::pair{std::string("read"), 2.0}));
}

TEST_F(ConnectorTest, CallsThatHoldTheRowWhileItChangesReadItsWholeConfiguration) {
  connector::Registry& registry = engine.Get<wiring::Connectors>().registry;
  const std::string id = Register("slack", {{"bot_token", "first"}, {"rate_limit", {{"qps", 9}}}},
                                  {{"permission", "write_review"}});
  constexpr int kChanges = 40;
  std::atomic<int> changed{0};
  const auto seen = test::Concurrently(5, [&](size_t index) {
    std::set<std::pair<std::string, double>> tokens;
    if (index == 0) {
      for (int round = 0; round < kChanges; ++round, ++changed) {
        engine.api().Put("/connectors/" + id + "/status", {{"status", "active"}}).Ok();
      }
      return tokens;
    }
    do {
      const connector::LiveConnector live = MUST(registry.GetActive(id));
      tokens.emplace(MUST(registry.DecryptedConfig(engine.ctx, *live.row))["bot_token"].String(),
                     live.rate_limit.qps);
    } while (changed.load() < kChanges);
    return tokens;
  });
  for (size_t index = 1; index < seen.size(); ++index) {
    EXPECT_THAT(seen[index], ElementsAre(std::pair{std::string("first"), 9.0}));
  }
}

TEST_F(ConnectorTest, UpdateRollbackAndKillActAtOnce) {
  const std::string id = Slack("write_auto");
  const std::string path = "/connectors/" + id;
  const auto api = engine.api();
  const auto token_in_use = [&] {
    Send(id).Ok();
    return std::string(service.Requests().back().headers.Get("Authorization"));
  };
  Register(" slack ", {{"bot_token", "second"}},
           {{"connector_id", id}, {"name", "新"}, {"permission", "write_auto"}});
  EXPECT_EQ(token_in_use(), "Bearer second");
  EXPECT_THAT(test::Pluck(api.Get("/connectors").Ok(), "version"), ElementsAre("2"));

  const Json back = api.Post(path + "/rollback", {{"version", 1}}).Ok();
  EXPECT_EQ(back["version"], 2);
  EXPECT_EQ(back["name"], "通知");
  EXPECT_EQ(token_in_use(), "Bearer first");
  EXPECT_THAT(test::Pluck(api.Get(path + "/versions").Ok(), "status"),
              ElementsAre("rolled_back", "active"));
  for (const auto* view : {"", "/versions"}) {
    EXPECT_THAT(api.Get(path + view).body, Not(HasSubstr("bot_token")));
  }

  const Json scoped =
      api.Put(path + "/permission", {{"data_scope", R"({"channels": ["C9"]})"}}).Ok();
  EXPECT_EQ(scoped["permission"], "write_auto");
  EXPECT_THAT(Send(id).message, HasSubstr(R"(channel "C1" not in data scope)"));

  EXPECT_EQ(api.Post(path + "/kill").message, "已切断连接器");
  EXPECT_EQ(Send(id).message, "connector " + id + " not registered");
  EXPECT_EQ(api.Get(path).Ok()["status"], "error");
  EXPECT_EQ(api.Get(path).Ok()["last_error"], "kill-switch 紧急切断");
}

TEST_F(ConnectorTest, RefusedChangesLeaveNoTrace) {
  const std::string id = Slack("read");
  const std::string path = "/connectors/" + id;
  const auto api = engine.api();
  const Json empty = Json::Object();
  const std::string long_text(100, 'x');
  const std::string long_id = "slack-" + long_text;
  const std::pair<test::ApiAnswer, std::string> cases[] = {
      {TryRegister("Slack", empty),
       "400 1001 不支持的连接器提供商 Slack；当前后端已实现：dingtalk / discord"},
      {TryRegister(long_text, empty),
       "400 1001 不支持的连接器提供商 " + long_text.substr(0, 64) + "...；当前后端已实现："},
      {TryRegister("slack", empty, {{"type", long_text}}),
       "400 1001 「type」长度不能超过 32 个字符"},
      {TryRegister("slack", empty, {{"permission", long_text}}),
       "400 1001 「permission」长度不能超过 16 个字符"},
      {TryRegister("slack", empty, {{"connector_id", " " + long_id + " "}}),
       "404 4000 连接器不存在，无法更新，请刷新列表后重试"},
      {api.Post("/connectors/execute", {{"connector_id", long_id}, {"tool", "send_message"}}),
       "500 5000 connector slack-" + long_text.substr(0, 58) + "... not registered"},
      {api.Post("/connectors/execute", {{"connector_id", id}, {"tool", long_text}}),
       "400 1001 「action」长度不能超过 64 个字符"},
      {api.Post("/connectors/execute",
                {{"connector_id", id}, {"tool", "send_message"}, {"task_id", long_text}}),
       "400 1001 「task_id」长度不能超过 64 个字符"},
      {TryRegister("slack", {}), "400 1002"},
      {TryRegister("slack", empty, {{"connector_id", "slack-gone"}}), "404 4000 连接器不存在"},
      {TryRegister("discord", empty, {{"connector_id", id}}), "400 1001"},
      {TryRegister("twitter", {{"proxy_url", "http://ann:pass@host:port"}}),
       R"(500 5000 构建连接器实例失败: invalid twitter proxy_url "http://host:port")"},
      {api.Put(path + "/status", {{"status", "on"}}), "400 1001 不支持的连接器状态 on"},
      {api.Put("/connectors/gone/status", {{"status", "active"}}), "404 4000 连接器 gone 不存在"},
      {api.Put(path + "/permission", {{"permission", "all"}}), "400 1001 无效的 permission"},
      {api.Post(path + "/rollback", {{"version", 0}}), "400 1002"},
      {api.Post(path + "/rollback", {{"version", 5}}), "404 4000"},
      {api.Post("/connectors/gone/kill"), "404 4000"},
  };
  for (const auto& [answer, refusal] : cases) EXPECT_THAT(answer.Summary(), StartsWith(refusal));
  EXPECT_EQ(MUST(engine.Rows<model::Connector>().Count()), 1);
  EXPECT_EQ(MUST(engine.Rows<model::ConnectorAuditLog>().Count()), 0);
}

class InboundTest : public ConnectorTest {
 protected:
  test::ApiAnswer Deliver(const std::string& target, const Json& body, http::Headers headers = {}) {
    return engine.anonymous().Send({"POST", "/api/v1/webhook/" + target, headers, body.Encode()});
  }

  test::ApiAnswer FromSlack(const Json& body, std::string_view secret = "s", Duration age = {}) {
    const std::string at = std::to_string((engine.clock.Now() - age).Unix());
    const auto signature = "v0=" + crypto::HmacSha256Hex(secret, "v0:" + at + ":" + body.Encode());
    return Deliver("slack", body,
                   {{"X-Slack-Request-Timestamp", at}, {"X-Slack-Signature", signature}});
  }

  http::Query DingTalkProof(std::string_view secret = "s", Duration age = {}) {
    const std::string at = std::to_string((engine.clock.Now() - age).UnixMilli());
    const std::string mac = crypto::HmacSha256(secret, fmt::format("{}\n{}", at, secret));
    return {{"timestamp", at}, {"sign", crypto::Base64Encode(mac)}};
  }
  test::ApiAnswer FromDingTalk(const http::Query& proof) {
    return Deliver("dingtalk?" + proof.Encode(), dingtalk_text);
  }

  test::ApiAnswer FromFeishu(const Json& body) {
    std::string plain = body.Encode();
    const size_t padding = 16 - plain.size() % 16;
    plain.append(padding, static_cast<char>(padding));
    const std::string iv(16, 'i');
    const std::string sealed = MUST(crypto::AesCbcEncrypt(crypto::Sha256("k"), iv, plain));
    return Deliver("feishu", {{"encrypt", crypto::Base64Encode(iv + sealed)}});
  }
  static Json FeishuEvent(std::string_view type, const Json& event, std::string_view token = "s") {
    return {
        {"schema", "2.0"}, {"header", {{"event_type", type}, {"token", token}}}, {"event", event}};
  }

  std::vector<std::string> RegisterAll(const Json& config) {
    return {Register("slack", config), Register("dingtalk", config), Register("feishu", config)};
  }
  std::vector<std::string> Events(std::string_view column) {
    return MUST(engine.Rows<model::Event>().Order("id").Pluck<std::string>(column));
  }

  const Json secrets{
      {"signing_secret", "s"}, {"secret", "s"}, {"verification_token", "s"}, {"encrypt_key", "k"}};
  const Json slack_text{{"event", {{"type", "message"}, {"ts", "1.5"}, {"text", " from slack "}}}};
  const Json dingtalk_text{{"msgtype", "text"}, {"msgId", "m1"}, {"text", {{"content", "钉钉"}}}};
  const Json feishu_text{
      {"message",
       {{"message_id", "om1"},
        {"message_type", "post"},
        {"content", R"({"title": "T", "content": [[{"tag": "text", "text": "<b>hi"},
                                                                      {"tag": "at", "user_name": "王"}]]})"}}}};
};

TEST_F(InboundTest, EachVerifiedMessageBecomesOneEventOfTheBoundProject) {
  engine.Insert(model::Agent{.agent_id = "wang", .project_id = "8", .name = "小王"});
  for (const std::string& id : RegisterAll(secrets)) {
    engine.Insert(model::AgentConnector{.agent_id = "wang", .connector_id = id});
  }
  const auto deliver_all = [&](size_t = 0) {
    return std::vector{FromSlack(slack_text).json, FromDingTalk(DingTalkProof()).json,
                       FromFeishu(FeishuEvent("im.message.receive_v1", feishu_text)).json};
  };
  const Json received{{"ok", true}, {"received", 1}};
  EXPECT_THAT(deliver_all(), Each(received));
  engine.Restart();
  for (const auto& answers : test::Concurrently(3, deliver_all)) {
    for (const Json& answer : answers) EXPECT_EQ(answer["ok"], true);
  }
  EXPECT_THAT(Events("content"), ElementsAre("from slack", "钉钉", "T\nhi@王"));
  EXPECT_THAT(Events("project_id"), Each("8"));
}

TEST_F(InboundTest, WithoutABindingOnlyASoleGrantNamesTheProject) {
  RegisterAll(secrets);
  for (const auto* project : {"8", "9"}) {
    engine.Insert(model::ProjectGrant{.project_id = project, .status = "active"});
    const Json message{{"message_id", project}, {"message_type", "image"}, {"content", "{}"}};
    // The older form of callback, with a claim that must not count.
    FromFeishu({{"type", "event_callback"},
                {"token", "s"},
                {"event_type", "im.message.receive_v1"},
                {"event", {{"message", message}, {"project_id", "7"}}}});
  }
  EXPECT_THAT(Events("content"), Each("[image message]"));
  EXPECT_THAT(Events("project_id"), ElementsAre("8", ""));
}

TEST_F(InboundTest, AMessageWithANulIsStored) {
  RegisterAll(secrets);
  const Json event{{"type", "message"}, {"ts", "1"}, {"text", std::string("a\0b", 3)}};
  EXPECT_EQ(FromSlack({{"event", event}}).json["received"], 1);
  EXPECT_EQ(Events("content").size(), 1);
}

TEST_F(InboundTest, CredentialsRestEncryptedAndSurviveARestart) {
  Register("dingtalk", {{"secret", "older"}});
  const Json config{{"secret", "s"}, {"webhook_url", service.url("/robot?access_token=plain")}};
  const std::string id = Register("dingtalk", config, {{"permission", "write_auto"}});
  const auto snapshot = MUST(engine.Rows<model::ConnectorVersion>().Order("id DESC").First());
  const auto row = MUST(engine.Rows<model::Connector>().Order("id DESC").First());
  EXPECT_EQ(snapshot.config_snapshot, row.config);
  for (const auto* key : {"secret", "webhook_url"}) {
    EXPECT_THAT(Json::ParseOrNull(row.config)[key].String(), StartsWith("enc::"));
  }

  engine.Restart();
  EXPECT_EQ(Send(id).Ok()["status"], "done");
  EXPECT_EQ(service.Await()[0].query.Get("access_token"), "plain");
  const http::Query proof = DingTalkProof();
  const http::Headers in_headers{{"timestamp", std::string(proof.Get("timestamp"))},
                                 {"sign", std::string(proof.Get("sign"))}};
  EXPECT_EQ(Deliver("dingtalk", dingtalk_text, in_headers).json["received"], 1);
}

TEST_F(InboundTest, RefusesWhatItCannotVerify) {
  const Json handshake{{"type", "url_verification"}, {"challenge", "c"}, {"token", "s"}};
  RegisterAll({{"encrypt_key", "k"}});
  EXPECT_THAT((std::vector{FromSlack(slack_text, "").status, FromDingTalk(DingTalkProof("")).status,
                           FromFeishu(handshake).status}),
              Each(401));

  const auto ids = RegisterAll(secrets);
  EXPECT_THAT(
      (std::vector{FromSlack(handshake, "wrong").status, FromSlack(slack_text, "s", 301s).status,
                   FromDingTalk(DingTalkProof("wrong")).status,
                   FromDingTalk(DingTalkProof("s", 301s)).status,
                   FromDingTalk(DingTalkProof("s", -320s)).status,
                   FromFeishu(Json(handshake).Set("token", "wrong")).status}),
      Each(401));
  EXPECT_EQ(Deliver("feishu", {{"encrypt", "AAAA"}}).json["error"],
            "parse failed: decrypt feishu payload: ciphertext too short");
  EXPECT_EQ(FromSlack(handshake).body, "c");
  EXPECT_EQ(FromFeishu(handshake).json["challenge"], "c");

  Register("telegram", secrets);
  engine.api().Post("/connectors/" + ids[0] + "/kill").Ok();
  engine.api().Put("/connectors/" + ids[1] + "/status", {{"status", "inactive"}}).Ok();
  EXPECT_THAT((std::vector{Deliver("telegram", slack_text).status, FromSlack(slack_text).status,
                           FromDingTalk(DingTalkProof()).status}),
              Each(404));
  EXPECT_TRUE(Events("content").empty());
}

TEST_F(InboundTest, AMessageThatWasNotStoredIsTakenOnRedelivery) {
  RegisterAll(secrets);
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE events RENAME TO elsewhere"));
  EXPECT_EQ(FromSlack(slack_text).status, 500);
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE elsewhere RENAME TO events"));
  EXPECT_EQ(FromSlack(slack_text).json["received"], 1);
  EXPECT_EQ(FromSlack(slack_text).json["received"], 0);
}

TEST_F(InboundTest, CardActionsOfOneSecondStayApart) {
  RegisterAll(secrets);
  for (const auto* choice : {"yes", "no", "yes"}) {
    const Json action{{"timestamp", 5},
                      {"action", {{"tag", "button"}, {"value", {{"a", choice}}}}}};
    FromFeishu(FeishuEvent("card.action.trigger", action));
  }
  EXPECT_THAT(Events("content"), ElementsAre(R"(card_action: tag=button value={"a":"yes"})",
                                             R"(card_action: tag=button value={"a":"no"})"));
}

}  // namespace
}  // namespace loom::corvane::handler
