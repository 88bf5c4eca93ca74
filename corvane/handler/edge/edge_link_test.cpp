#include "corvane/app/wiring/edge_link.h"

#include <future>
#include <memory>

#include "base/crypto/digest.h"
#include "base/os/path.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/project_grant.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using model::EdgeClient, model::EdgeCommand, model::EdgeDocument;
using test::ApiAnswer, test::Eventually, test::SocketPeer;

constexpr std::string_view kCode = "open-sesame";
constexpr std::string_view kSharedToken = "shared-edge-token";

class EdgeLinkTest : public ::testing::Test {
 protected:
  ApiAnswer Activate(std::string_view client_id, std::string_view code = kCode) const {
    return engine.anonymous().Post("/api/v1/edge/register",
                                   {{"client_id", client_id}, {"activation_code", code}});
  }
  std::string TokenFor(std::string_view client_id) const {
    return Activate(client_id).Ok()["token"].String();
  }
  test::ApiClient As(std::string_view token) const {
    return engine.anonymous().With("Authorization", fmt::format("Bearer {}", token));
  }
  static Json Register(SocketPeer& node, const Json& device) {
    node.Send({{"type", "register"}, {"id", "r1"}, {"payload", device}});
    return node.Next();
  }
  SocketPeer Online(std::string_view client_id) const {
    SocketPeer node = As(kSharedToken).Connect("/ws/edge");
    EXPECT_EQ(Register(node, {{"client_id", client_id}})["status"], "ok");
    return node;
  }
  // A connection handles its messages in order, so the pong shows that the result was applied.
  static void Report(SocketPeer& node, std::string_view command_id, std::string_view status) {
    node.Send({{"type", "result"}, {"task_id", command_id}, {"status", status}, {"data", status}});
    node.Send({{"type", "heartbeat"}, {"id", "h"}});
    EXPECT_EQ(node.Await("pong")["id"], "h");
  }
  void Enqueue(std::string id, std::string_view payload = "") const {
    MUST(engine.Get<wiring::EdgeLink>().hub.commands().EnqueueCommand(
        engine.ctx, {"pc", std::move(id), "scan", MUST(RawJson::FromText(payload))}));
  }
  EdgeCommand Command(std::string_view id) const {
    return MUST(engine.Rows<EdgeCommand>().Where("command_id = ?", id).First());
  }
  EdgeClient Device() const { return MUST(engine.Rows<EdgeClient>().First()); }
  ApiAnswer Upload(std::string_view token, std::string_view content, std::string_view hash = "",
                   std::string_view name = "报告.PDF") {
    http::MultipartBody form;
    form.AddFile("file", name, content).AddField("file_hash", hash);
    return As(token).Upload("/api/v1/edge/upload", form);
  }
  Json Uploads(std::string_view query = "") const {
    return engine.api().Get(fmt::format("/edge/uploads{}", query)).Ok();
  }

  test::ModelServer model;  // Serves the embeddings.
  test::TestEngine engine{model.AsProvider([](config::Config& config) {
    config.platform.edge_activation_code = kCode;
    config.platform.edge_token = kSharedToken;
    config.edge.max_devices = 2;
  })};
};

TEST_F(EdgeLinkTest, ActivationIssuesATokenThatOnlyItsDigestOutlives) {
  const Json issued = Activate("pc").Ok();
  const std::string first = issued["token"].String();
  EXPECT_THAT(first, ::testing::MatchesRegex("edgedev-[0-9a-f]{64}"));
  EXPECT_EQ(issued["expires_at"].Int() - issued["server_time"].Int(), 7'776'000);
  EXPECT_EQ(Device().token_hash, crypto::Sha256Hex(first));

  const std::string second = TokenFor("pc");
  EXPECT_EQ(As(first).Connect("/ws/edge").status(), 401);
  EXPECT_EQ(engine.anonymous().With("Authorization", second).Connect("/ws/edge").status(), 101);
  engine.clock.Advance(Days(90) + 1s);
  EXPECT_EQ(As(second).Connect("/ws/edge").status(), 401);
}

TEST_F(EdgeLinkTest, ActivationRefusals) {
  EXPECT_EQ(Activate("pc", "open-sesam").Summary(), "401 2000 激活码无效");
  EXPECT_EQ(Activate("").Summary(), "400 1001 client_id 与 activation_code 必填");
  EXPECT_EQ(Activate(std::string(65, 'x')).code, 1001);
  EXPECT_EQ(Activate(std::string(9000, 'x')).Summary(), "400 1002 请求体解析失败");
  for (const std::string_view id : {"pc", "laptop", "pc"}) EXPECT_EQ(Activate(id).code, 0);
  EXPECT_EQ(Activate("third").Summary(), "403 3000 边缘设备数已达上限");

  MUST(engine.Rows<EdgeClient>()
           .Where("client_id = 'pc'")
           .Update({{"revoked_at", engine.db.Now()}}));
  EXPECT_EQ(Activate("pc").Summary(), "403 3000 设备已被吊销，请联系管理员");
  EXPECT_EQ(Activate("third").code, 0);
  EXPECT_EQ(Activate("third").Summary(), "429 1004 请求过于频繁，请稍后再试");

  engine.config.platform.edge_token.clear();
  engine.Restart();
  EXPECT_EQ(Activate("third").Summary(), "403 3000 边缘激活换发未启用");
  EXPECT_EQ(As("").Connect("/ws/edge").status(), 401);
}

TEST_F(EdgeLinkTest, QueuedCommandsArriveInOrderAndTheTargetsFirstFinalResultWins) {
  Enqueue("b", R"({"n": 1.50})");
  Enqueue("a");
  Enqueue("b");
  SocketPeer node = Online("pc");
  EXPECT_EQ(node.Next()["payload"]["n"].NumberText(), "1.50");
  const Json second = node.Next();
  EXPECT_EQ(second["task_id"], "a");
  EXPECT_FALSE(second.Has("payload"));
  EXPECT_EQ(engine.api().Get("/edge/status").Ok()["online_clients"], Json::Array({"pc"}));

  SocketPeer stranger = Online("other");
  Report(stranger, "a", "success");
  Report(node, "a", "running");
  EXPECT_EQ(Command("a").status, "sent");
  Report(node, "a", "SUCCESS");
  Report(node, "a", "failed");
  EXPECT_EQ(Command("a").status, "done");
  EXPECT_EQ(Command("a").result, R"("SUCCESS")");

  engine.Restart();
  EXPECT_EQ(Device().conn_status, "disconnected");
  SocketPeer reconnected = Online("pc");
  Report(reconnected, "b", "Timeout");
  EXPECT_EQ(Command("b").status, "failed");
}

TEST_F(EdgeLinkTest, AnUnansweredCommandIsDeliveredSixTimesAndThenFails) {
  SocketPeer node = Online("pc");
  Report(node, "none", "ok");  // The delivery that follows a register is over.
  Enqueue("lost", R"({"path": "/data"})");
  ASSERT_TRUE(engine.clock.AdvanceUntil(13min, [&] { return Command("lost").status == "failed"; }));
  EXPECT_EQ(Command("lost").recover_count, 5);

  node.Send({{"type", "heartbeat"}});
  int deliveries = 0;
  for (Json message = node.Next(); message["type"] == "execute"; message = node.Next()) {
    EXPECT_EQ(message["payload"]["path"], "/data") << message.Encode();
    ++deliveries;
  }
  EXPECT_EQ(deliveries, 6);
}

TEST_F(EdgeLinkTest, CommandsThatWereNeverWrittenGoToTheNextConnection) {
  engine.Insert(EdgeCommand{.command_id = "c",
                            .client_id = "pc",
                            .command = "scan",
                            .payload = R"({"path": "/data"})",
                            .status = "sent"});
  SocketPeer node = Online("pc");
  const http::SharedMessage unsent[] = {
      std::make_shared<const std::string>(R"({"type":"pong"})"),
      std::make_shared<const std::string>(R"({"type":"execute","task_id":"c"})")};
  engine.Get<wiring::EdgeLink>().hub.commands().RollbackUndelivered(engine.ctx, unsent);
  const Json again = node.Next();
  EXPECT_EQ(again["task_id"], "c");
  EXPECT_EQ(again["payload"]["path"], "/data") << again.Encode();
  EXPECT_EQ(Command("c").recover_count, 0);
}

TEST_F(EdgeLinkTest, ANewerConnectionReplacesTheOlderAndTheDeviceStaysOnline) {
  SocketPeer older = Online("pc");
  {
    SocketPeer newer = Online("pc");
    EXPECT_TRUE(older.AwaitClose());
    Report(newer, "none", "ok");
    EXPECT_EQ(Device().conn_status, "connected");
  }
  EXPECT_TRUE(Eventually([&] { return Device().conn_status == "disconnected"; }));
}

TEST_F(EdgeLinkTest, ARefusedRegisterIsToldWhyAndDisconnected) {
  engine.Insert(EdgeClient{.client_id = "stolen", .revoked_at = engine.db.Now()});
  const struct {
    std::string token;
    Json device;
    std::string_view reason;
  } cases[] = {
      {TokenFor("pc"), {{"client_id", "other"}}, "client_id 与连接凭据绑定不一致"},
      {TokenFor("laptop"), {{"version", std::string(33, '1')}}, "注册字段超长"},
      {std::string(kSharedToken), {{"client_id", "stolen"}}, "设备已被吊销，请联系管理员"},
  };
  for (const auto& [token, device, reason] : cases) {
    SocketPeer node = As(token).Connect("/ws/edge");
    const Json ack = Register(node, device);
    EXPECT_EQ(ack["status"], "rejected");
    EXPECT_EQ(ack["task_id"], "r1");
    EXPECT_EQ(ack["error"], reason);
    EXPECT_TRUE(node.AwaitClose());
  }
  SocketPeer node = Online("pc");
  EXPECT_EQ(Register(node, {{"client_id", "laptop"}})["error"], "连接已绑定其它 client_id");
}

TEST_F(EdgeLinkTest, ConnectionsAndMessagesAreLimited) {
  const test::ApiClient device = As(TokenFor("pc"));
  std::vector<SocketPeer> nodes;
  for (int i = 0; i < 4; ++i) nodes.push_back(device.Connect("/ws/edge"));
  EXPECT_EQ(device.Connect("/ws/edge").status(), 503);

  for (int i = 0; i < 119; ++i) nodes[0].SendText("not json");
  nodes[0].Send({{"type", "heartbeat"}});
  nodes[0].Await("pong");
  nodes[0].Send({{"type", "heartbeat"}});
  EXPECT_TRUE(nodes[0].AwaitClose());
  EXPECT_TRUE(Eventually([&] { return device.Connect("/ws/edge").status() == 101; }));
}

TEST_F(EdgeLinkTest, ADocumentIsStoredOnceHoweverOftenItIsSent) {
  const std::string token = TokenFor("pc");
  auto racing = std::async(std::launch::async, [&] { return Upload(token, "abc").Ok(); });
  const Json one = Upload(token, "abc").Ok();
  const Json other = racing.get();
  EXPECT_NE(one["deduplicated"], other["deduplicated"]);
  EXPECT_EQ(one["doc_id"], other["doc_id"]);
  EXPECT_EQ(engine.dir.Read(one["stored_path"].String()), "abc");
  // A delivery still being written lies under a draft's hidden name, which is not listed.
  engine.dir.Write(
      os::JoinPath(os::DirName(one["stored_path"].String()), ".0123456789abcdef.tmp.PDF"), "ab");

  const Json foreign = Upload(TokenFor("laptop"), "abc").Ok();
  EXPECT_EQ(foreign["owned"], false);
  EXPECT_EQ(foreign["stored_path"], "");
  EXPECT_EQ(MUST(engine.Rows<EdgeDocument>().Count()), 1);
  EXPECT_EQ(Uploads()["total"], 1);
  EXPECT_EQ(engine.api().Get("/edge/status").Ok()["uploads_count"], 1);
  EXPECT_THAT(Uploads()["list"][0]["file_name"].String(),
              ::testing::MatchesRegex("edge_[0-9]+_[0-9a-f]{8}\\.PDF"));
  EXPECT_EQ(Uploads("?page=9223372036854775807&per_page=500")["per_page"], 20);
  EXPECT_EQ(Uploads("?status=ingested")["total"], 0);

  test::TestEngine::AsHost(engine.config);
  engine.Insert(model::ProjectGrant{.project_id = "7"});
  engine.Restart();
  EXPECT_EQ(Uploads()["total"], 0);
  EXPECT_EQ(engine.api().Get("/edge/status").Ok()["uploads_count"], 0);
  EXPECT_EQ(Upload(token, "abc").status, 404);
  EXPECT_EQ(Activate("pc").status, 404);
  EXPECT_EQ(As(kSharedToken).Connect("/ws/edge").status(), 404);
}

TEST_F(EdgeLinkTest, ARetriedDocumentInItsBaseIsMarkedSoWhenItsCallerStopsMeanwhile) {
  engine.Insert(model::KnowledgeBase{.kb_id = "kb", .company_id = "1", .project_id = "7"});
  const EdgeDocument stored = engine.Insert(
      EdgeDocument{.doc_id = "d1", .kb_id = "kb", .clean_text = "绿茶的价格", .status = "stored"});
  const Canceller maintenance;
  model.server().Once("POST /embeddings", [&](http::Request&) -> Result<http::Reply> {
    maintenance.Cancel();
    return http::TextReply(503, "");
  });

  EXPECT_OK(
      engine.Get<wiring::EdgeLink>().intake.RetryStoredDocument(maintenance.context(), stored));
  ASSERT_TRUE(maintenance.context().Done());
  const EdgeDocument row = MUST(engine.Rows<EdgeDocument>().First());
  EXPECT_EQ(row.status, "ingested");
  EXPECT_EQ(row.kb_doc_id, MUST(engine.Rows<model::KnowledgeDocument>().First()).doc_id);
}

TEST_F(EdgeLinkTest, ARefusedUploadLeavesNoFile) {
  EXPECT_EQ(Upload("wrong", "abc").Summary(), "401 2000 无效的边缘客户端凭证");
  EXPECT_EQ(Upload(kSharedToken, "abc", crypto::Sha256Hex("abd")).Summary(),
            "400 1001 file_hash 与上传内容不一致，上传被拒绝");
  EXPECT_EQ(As(kSharedToken).Post("/api/v1/edge/upload", {{"a", 1}}).message, "file 字段读取失败");

  http::MultipartBody form;
  form.AddField("meta", Json{{"source_type", std::string(33, 'x')}}.Encode());
  EXPECT_EQ(As(kSharedToken).Upload("/api/v1/edge/upload", form).message,
            "file 或 meta.clean_text 至少提供一项");
  // What a row cannot hold is the node's to mend, and names the field.
  EXPECT_EQ(
      As(kSharedToken).Upload("/api/v1/edge/upload", form.AddFile("file", "a", "abc")).Summary(),
      "400 1001 「source_type」长度不能超过 32 个字符");
  EXPECT_EQ(Upload(kSharedToken, "abc", "", std::string(5000, 'n') + ".pdf").Summary(),
            "400 1001 「file_name」长度不能超过 255 个字符");
  EXPECT_EQ(Uploads()["total"], 0);
}

}  // namespace
}  // namespace loom::corvane::handler
