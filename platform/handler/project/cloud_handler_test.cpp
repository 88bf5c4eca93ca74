#include "testing/basics/scoped_env.h"
#include "testing/loopback/loopback_server.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

struct ScriptedSsh final : ssh::Executor {
  Result<void> WaitForPort(const Context&, const ssh::Login&, Duration) const override {
    return {};
  }
  Result<void> RunScript(const Context&, const ssh::Login& login, std::string_view,
                         const ssh::LineSink& on_line) const override {
    on_line(fmt::format("{}:{}@{}", login.user, login.password, login.host));
    return outcome;
  }

  Result<void> outcome;
};

class CloudRuns : public testing::Test {
 protected:
  CloudRuns() {
    cloud_.On("GET /health", Json::Object());
    TencentReports("RUNNING");
    ann_.api.Post(fmt::format("/companies/{}/projects", company_), {{"name", "Shop"}}).Ok();
  }

  void TencentReports(std::string_view state) {
    const Json machine{{"InstanceState", state}, {"PublicIpAddresses", Json::Array({"127.0.0.1"})}};
    cloud_.On("POST /", Json{{"Response",
                              {{"InstanceIdSet", Json::Array({"ins-1"})},
                               {"InstanceSet", Json::Array({machine})}}}});
  }
  test::ApiAnswer Order(std::string_view provider, std::string_view spec) const {
    return ann_.api.Post("/projects/1/provision-cvm", {{"provider", provider},
                                                       {"region", "r1"},
                                                       {"spec", spec},
                                                       {"image_id", "img"},
                                                       {"password", "a-long-password"}});
  }
  Json Project() const { return ann_.api.Get("/projects/1").Ok(); }

  const test::ScopedEnv repo_{"QV_DEPLOY_REPO_URL", "https://git.example.com/engine.git"};
  test::LoopbackServer cloud_;  // Both clouds, and the new machine's engine.
  ScriptedSsh ssh_;
  test::Platform platform_{
      [](config::Config& config) {
        config.tencent_cloud.secret_id = "id";
        config.tencent_cloud.secret_key = "key";
        config.linode.api_token = "token";
      },
      {.cloud_urls = {cloud_.url(), cloud_.url()}, .ssh = &ssh_, .engine_port = cloud_.port()}};
  const test::Account ann_ = platform_.SignUp("ann");
  const uint64_t company_ = platform_.AddCompany(ann_);
};

TEST_F(CloudRuns, AMachineGoesLiveBeforeItsAudienceAndIsThenKeptInStep) {
  const auto bob = platform_.SignUp("bob");
  platform_.AddMember(company_, bob);
  auto owner = test::ApiClient(platform_.url()).Connect("/ws?token=" + ann_.token);
  const auto cat = platform_.SignUp("cat");
  platform_.AddMember(company_, cat, model::Role::kAdmin);
  auto admin = test::ApiClient(platform_.url()).Connect("/ws?token=" + cat.token);
  auto member = test::ApiClient(platform_.url()).Connect("/ws?token=" + bob.token);
  ASSERT_TRUE(test::Eventually([&] { return platform_.services().hub.ClientCount() == 3; }));

  EXPECT_EQ(Order("tencentcloud", "huge").message, "规格 huge 不在允许列表中");
  EXPECT_EQ(Order("tencentcloud", "S5.MEDIUM4").status, 202);
  std::vector<std::string> shown;
  while (shown.empty() || shown.back() != "项目已上线")
    shown.push_back(owner.Await("provision_progress")["message"].String());
  EXPECT_THAT(shown, testing::Contains("root:a-long-password@127.0.0.1"));
  EXPECT_EQ(admin.Next()["step"], "create_cvm");
  platform_.services().hub.SendToUsersWithSuperAdmin(R"("first")", {bob.id});
  EXPECT_EQ(member.Next(), "first");

  EXPECT_EQ(Project()["status"], "running");
  EXPECT_THAT(test::Pluck(ann_.api.Get("/projects/1/logs").Ok(), "step"),
              testing::IsSupersetOf({"create_cvm", "wait_ip", "ssh_deploy", "health_check",
                                     "owner_push", "config_push"}));
  const auto order = cloud_.Requests("POST /").front();
  EXPECT_EQ(order.headers.Get("X-TC-Action"), "RunInstances");
  EXPECT_THAT(std::string(order.headers.Get("Authorization")),
              testing::StartsWith("TC3-HMAC-SHA256 Credential=id/"));
  EXPECT_EQ(order.json["InstanceName"], "qv-proj-1");

  bob.api.Post("/projects/1/instance/stop").Ok();
  EXPECT_EQ(cloud_.Requests("POST /").back().json["StoppedMode"], "STOP_CHARGING");
  EXPECT_EQ(Project()["status"], "paused");
  EXPECT_EQ(Project()["instance"]["status"], "stopping");
  const auto old = platform_.Insert(
      model::Instance{.project_id = 1, .provider = "tencentcloud", .status = "terminated"});
  TencentReports("STOPPED");
  const auto status = [&](uint64_t id) {
    return MUST(platform_.Rows<model::Instance>().WhereID(id).First()).status;
  };
  EXPECT_TRUE(platform_.clock().AdvanceUntil(60s, [&] { return status(1) == "stopped"; }));
  EXPECT_EQ(status(old.id), "terminated");
}

TEST_F(CloudRuns, OnlyWhatTheCloudAcceptedIsRecorded) {
  platform_.Insert(model::Instance{.project_id = 1, .provider = "linode", .cloud_id = "77"});
  const auto statuses = [&] {
    return Project()["instance"]["status"].String() + " " + Project()["status"].String();
  };
  cloud_.On("/linode/instances/77*", Json::Object());
  cloud_.Once("POST /linode/instances/77/boot", http::TextReply(500, ""));
  EXPECT_EQ(ann_.api.Post("/projects/1/instance/start").code, 5001);
  EXPECT_EQ(statuses(), "pending draft");

  // A secret reset and an address change made while the cloud works are kept.
  std::string secret;
  cloud_.Once("POST /linode/instances/77/reboot", [&](http::Request&) -> Result<http::Reply> {
    secret = ann_.api.Put("/projects/1/instance/secret").Ok()["hmac_secret"].String();
    MUST(platform_.Rows<model::Instance>().Where("TRUE").Update({{"ip", "203.0.113.9"}}));
    return http::JsonReply(200, Json::Object());
  });
  ann_.api.Post("/projects/1/instance/restart").Ok();
  EXPECT_EQ(Project()["instance"]["ip"], "203.0.113.9");
  EXPECT_EQ(ann_.api.Get("/projects/1/instance/secret?reveal=1").Ok()["hmac_secret"], secret);
  EXPECT_EQ(statuses(), "rebooting running");

  const struct {
    std::string action, call, after;
  } cases[] = {{"start", "POST /linode/instances/77/boot", "starting running"},
               {"stop", "POST /linode/instances/77/shutdown", "stopping paused"},
               {"restart", "POST /linode/instances/77/reboot", "rebooting running"},
               {"terminate", "DELETE /linode/instances/77", "terminated running"}};
  for (const auto& [action, call, after] : cases) {
    const size_t earlier = cloud_.Requests(call).size();
    ann_.api.Post("/projects/1/instance/" + action).Ok();
    EXPECT_EQ(cloud_.Requests(call).size(), earlier + 1) << action;
    EXPECT_EQ(statuses(), after);
  }
}

// Neither a start nor a restart of its machine sets going a project that its owner's empty wallet
// paused; the cloud is not asked until the wallet can pay again.
TEST_F(CloudRuns, TheMachineOfAProjectThatTheEmptyWalletPausedStaysAsItIs) {
  platform_.Insert(
      model::Instance{.project_id = 1, .provider = "linode", .cloud_id = "77", .ip = "127.0.0.1"});
  cloud_.On("/linode/instances/77*", Json::Object());
  ann_.api.Post("/projects/1/instance/restart").Ok();
  platform_.services().pauser.SuspendProjectsOf(Context::Background(), ann_.id, "平台余额耗尽");
  ASSERT_EQ(Project()["status"], "paused");

  const auto calls = [&] {
    return cloud_.Requests("POST /linode/instances/77/boot").size() +
           cloud_.Requests("POST /linode/instances/77/reboot").size();
  };
  const size_t before = calls();
  for (const char* action : {"start", "restart"}) {
    EXPECT_EQ(ann_.api.Post(fmt::format("/projects/1/instance/{}", action)).Summary(),
              "401 2008 平台余额不足")
        << action;
  }
  EXPECT_EQ(calls(), before);
  EXPECT_EQ(Project()["status"], "paused");
  ann_.api.Post("/projects/1/instance/stop").Ok();

  ann_.api.Post("/ledger/recharge", {{"amount", 1}}).Ok();
  ann_.api.Post("/projects/1/instance/start").Ok();
  EXPECT_EQ(calls(), before + 1);
  EXPECT_EQ(Project()["status"], "running");
}

TEST_F(CloudRuns, AnyoneSignedInSeesWhatMayBeOrdered) {
  const auto eve = platform_.SignUp("eve");
  const Json providers = eve.api.Get("/cloud/providers").Ok()["providers"];
  EXPECT_THAT(test::Pluck(providers, "name"),
              testing::UnorderedElementsAre("tencentcloud", "linode"));
  const struct {
    std::string query;
    Json types;
  } cases[] = {
      {"", Json::Array({"S5.MEDIUM4", "S5.LARGE8", "S5.2XLARGE16", "SA5.MEDIUM4"})},
      {"?provider=linode",
       Json::Array({"g6-nanode-1", "g6-standard-1", "g6-standard-2", "g6-standard-4"})},
      {"?provider=manual", Json()},
  };
  for (const auto& [query, types] : cases) {
    const Json answer = eve.api.Get("/cloud/instance-types" + query).Ok();
    EXPECT_EQ(answer["instance_types"], types) << query;
    EXPECT_EQ(answer.Find("provider") != nullptr, !query.empty()) << query;
  }
}

TEST_F(CloudRuns, AnEngineThatNeverGetsWellIsRolledBack) {
  cloud_.On("GET /health", http::TextReply(503, ""));
  EXPECT_EQ(Order("tencentcloud", "S5.MEDIUM4").status, 202);
  ASSERT_TRUE(platform_.clock().AdvanceUntil(5s, [&] { return Project()["status"] == "failed"; }));
  EXPECT_EQ(cloud_.Requests("GET /health").size(), 30);
  EXPECT_EQ(cloud_.Requests("POST /").back().headers.Get("X-TC-Action"), "TerminateInstances");
}

TEST_F(CloudRuns, AFailingScriptDestroysTheMachine) {
  ssh_.outcome = Errorf("status 2");
  cloud_.On("/linode/instances*", Json{{"id", 77}, {"status", "running"}});
  cloud_.Once("GET /linode/instances/77/ips", http::TextReply(500, ""));
  cloud_.On("GET /linode/instances/77/ips",
            Json{{"ipv4", {{"public", Json::Array({Json{{"address", "127.0.0.1"}}})}}}});
  EXPECT_EQ(Order("linode", "g6-nanode-1").status, 202);

  ASSERT_TRUE(platform_.clock().AdvanceUntil(1s, [&] { return Project()["status"] == "failed"; }));
  EXPECT_EQ(Project()["instance"]["status"], "terminated");
  EXPECT_EQ(Project()["instance"]["ip"], "127.0.0.1");
  EXPECT_EQ(cloud_.Requests("DELETE /linode/instances/77").size(), 1);
  EXPECT_THAT(test::Pluck(ann_.api.Get("/projects/1/logs").Ok(), "message"),
              testing::IsSupersetOf({"部署脚本执行失败: status 2", "已回滚云资源 77"}));
}

TEST_F(CloudRuns, ACloudThatNeverDestroysTheMachineHoldsTheRunForThirtySeconds) {
  ssh_.outcome = Errorf("status 2");
  cloud_.On("/linode/instances*", Json{{"id", 77}, {"status", "running"}});
  cloud_.On("GET /linode/instances/77/ips",
            Json{{"ipv4", {{"public", Json::Array({Json{{"address", "127.0.0.1"}}})}}}});
  cloud_.On("DELETE /linode/instances/77", test::Answer::Hang());
  EXPECT_EQ(Order("linode", "g6-nanode-1").status, 202);

  ASSERT_TRUE(platform_.clock().AdvanceUntil(
      1s, [&] { return !cloud_.Requests("DELETE /linode/instances/77").empty(); }));
  platform_.clock().Advance(28s);
  EXPECT_EQ(Project()["status"], "provisioning");
  platform_.clock().Advance(3s);
  // Well before the cloud client would give up by itself.
  ASSERT_TRUE(test::Eventually([&] { return Project()["status"] == "failed"; }, 10s));
  EXPECT_EQ(Project()["instance"]["status"], "failed");
  EXPECT_THAT(test::Pluck(ann_.api.Get("/projects/1/logs").Ok(), "message"),
              testing::Contains(testing::StartsWith("开通失败后销毁 CVM 77 失败（待重试销毁）: ")));
}

}  // namespace
}  // namespace loom::platform::handler
