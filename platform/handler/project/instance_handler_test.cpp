/*
 * Drives the platform's API against a real engine, and in two tests without one, to check how an
 * instance is registered, confirmed, paused and kept in step with its project. The fixture starts
 * a model server, an engine and a platform that trusts the engine's port, then creates company 1
 * with project 1, which the paths below name. Tests change state through the API, look at it
 * through the platform's rows or the engine's database, and wait with Eventually where a change
 * reaches the engine later than the answer.
 */
#include "base/core/number.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/loopback/loopback_server.h"
#include "testing/model_server/model_server.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

using testing::Contains;

// The platform's first project, and a real engine that hosts whatever it is granted, with a model
// for its agents.
class Instances : public testing::Test {
 protected:
  // Sends the address just as given, with the port that the engine really listens on, so an
  // accepted loopback address leads to a live engine.
  test::ApiAnswer Register(const test::Account& user, std::string_view ip) const {
    return user.api.Post("/projects/1/provision", {{"ip", ip}, {"corvane_port", port_}});
  }
  Json Project() const { return ann_.api.Get("/projects/1").Ok(); }

  // The order of these fields matters, as they are initialised from top to bottom: the engine
  // needs the model server, the port needs the engine, and the platform's configuration needs both
  // port and engine.
  test::ModelServer model_;
  test::TestEngine engine_{model_.AsProvider(test::TestEngine::AsHost)};
  const int64_t port_ = *ParseInt(MUST(http::Url::Parse(engine_.url())).port);
  test::Platform platform_{[this](config::Config& config) {
    // The second entry is listed so that RegistrationIsGuardedAndHappensOnce can show it refused
    // although it is configured as trusted.
    config.corvane_forward.trusted_instance_hosts = {fmt::format("127.0.0.1:{}", port_),
                                                     fmt::format("169.254.169.254:{}", port_)};
    // Lets the platform push a project's grant to this engine, signed with the engine's own
    // secret.
    config.corvane_forward.grant_push = {true, engine_.url(), std::string(test::kEngineSecret)};
  }};
  const test::Account ann_ = platform_.SignUp("ann");
  const uint64_t company_ = platform_.AddCompany(ann_);
  // Mode and token limit come back from the engine in the first test, as run mode manual_review
  // and an AI budget of 500.
  const Json created_ = ann_.api
                            .Post("/companies/1/projects",
                                  {{"name", "Shop"}, {"mode", "manual"}, {"token_limit", 500}})
                            .Ok();
};

TEST_F(Instances, AnAttachedEngineFollowsOwnerModeAndSecret) {
  // Asks the platform, which fetches the configuration from the engine, so these values show what
  // the engine holds.
  const auto config = [&] { return ann_.api.Get("/projects/1/autoops/config").Ok(); };
  // The spaces around the address are trimmed before it is stored.
  EXPECT_EQ(Register(ann_, " 127.0.0.1 ").Ok()["ip"], "127.0.0.1");
  EXPECT_EQ(ann_.api.Post("/projects/1/confirm").Ok()["hmac_verified"], true);
  EXPECT_EQ(Project()["status"], "running");
  // The host believes no company that the project's signatures name but its own.
  EXPECT_EQ(
      MUST(engine_.db.ScanOne<std::string>(
          engine_.ctx, "SELECT company_id FROM instance_project_grants WHERE project_id = '1'")),
      std::to_string(company_));
  EXPECT_EQ(config()["owner_user_id"], fmt::format("u{}", ann_.id));
  EXPECT_EQ(config()["run_mode"], "manual_review");
  EXPECT_EQ(config()["ai_budget"], 500);

  // Sent without a body, so the secret in the answer is the platform's choice; the lines below
  // check that it is the one now kept.
  const std::string secret =
      ann_.api.Put("/projects/1/instance/secret").Ok()["hmac_secret"].String();
  EXPECT_EQ(ann_.api.Get("/projects/1/instance/secret?reveal=1").Ok()["hmac_secret"], secret);
  // The masked form is four stars and what follows the first 60 characters.
  EXPECT_EQ(ann_.api.Get("/projects/1/instance/secret").Ok()["hmac_secret"],
            "****" + secret.substr(60));
  // The column must not hold the plain text of the secret.
  EXPECT_NE(MUST(platform_.Rows<model::Instance>().First()).hmac_secret_enc, secret);
  // The connection still works after the rotation, so the engine must have come to accept the new
  // secret as well.
  EXPECT_EQ(ann_.api.Get("/projects/1/connection").Ok()["success"], true);

  ann_.api.Put("/projects/1", {{"mode", "semi_auto"}}).Ok();
  // The answer to the update may come before the engine has the new mode, hence the wait; the
  // change of owner below is the same.
  EXPECT_TRUE(test::Eventually([&] { return config()["run_mode"] == "semi_auto"; }));
  const auto bob = platform_.SignUp("bob");
  platform_.AddMember(company_, bob);
  ann_.api.Post("/companies/1/transfer", {{"new_owner_id", bob.id}}).Ok();
  EXPECT_TRUE(
      test::Eventually([&] { return config()["owner_user_id"] == fmt::format("u{}", bob.id); }));
}

// The wallet is not recharged until near the end, so the first report that costs anything finds it
// empty. The test then tries the ways to set the project going again, first on the platform, then
// through the budget, then on the engine alone.
TEST_F(Instances, AnEmptyWalletPausesTheProjectHereAndItsLoopOnTheEngine) {
  const auto config = [&] { return ann_.api.Get("/projects/1/autoops/config").Ok(); };
  Register(ann_, "127.0.0.1").Ok();
  ann_.api.Post("/projects/1/confirm").Ok();
  ann_.api.Put("/projects/1", {{"mode", "full_auto"}}).Ok();
  EXPECT_TRUE(test::Eventually([&] { return config()["run_mode"] == "full_auto"; }));
  // A guided session with a confirmed strategy is written straight into the engine's database
  // before the loop is started.
  MUST(engine_.db.Exec(engine_.ctx,
                       "INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
                       " VALUES ('guide', '1', true)"));
  ann_.api.Post("/projects/1/autoops/start").Ok();
  EXPECT_EQ(config()["loop_running"], true);

  // Needed twice below: to sign reports as the engine, and to call the engine without going
  // through the platform.
  const auto secret = ann_.api.Get("/projects/1/instance/secret?reveal=1").Ok()["hmac_secret"];
  // The report id can stay the same, since a refused report is not recorded as paid.
  const auto bill = [&] {
    return platform_.AsEngine(1, secret.String())
        .Post("/billing/report", {{"report_id", "r-1"}, {"input_tokens", 10}})
        .Summary();
  };
  // One status for each suspension logged, so its length counts the pauses and "success" tells
  // that the engine was reached.
  const auto suspensions = [&] {
    return MUST(platform_.Rows<model::ProvisionLog>()
                    .Where("step = 'balance_suspend'")
                    .Pluck<std::string>("status"));
  };
  EXPECT_THAT(bill(), testing::StartsWith("401 2008 "));
  EXPECT_EQ(Project()["status"], "paused");
  EXPECT_EQ(config()["status"], "paused");
  EXPECT_THAT(suspensions(), testing::ElementsAre("success"));

  // Nothing paid, nobody sets it going again through the platform, here or on its engine.
  for (const auto& [path, body] : {std::pair{"/projects/1/autoops/resume", Json()},
                                   {"/projects/1/autoops/start", Json()},
                                   {"/projects/1/status", Json{{"action", "resume"}}},
                                   {"/projects/1/confirm", Json()}}) {
    EXPECT_EQ(ann_.api.Post(path, body).Summary(), "401 2008 平台余额不足") << path;
  }
  EXPECT_EQ(config()["loop_running"], false);
  EXPECT_EQ(Project()["status"], "paused");

  // Nor through the agents' budget, whose change out of a meltdown resumes the loop. The meltdown
  // comes with the next agent run, which anyone may start, once the spend so far is over a cap.
  const auto bob = platform_.SignUp("bob");
  platform_.AddMember(company_, bob);
  // The header names the project whose engine is to answer these calls, which have no project in
  // their path.
  const auto named = bob.api.With("X-Project-ID", "1");
  const auto budget = [&] { return named.Get("/resource/budget").Ok(); };
  const auto set_cap = [&](int64_t cap) {
    return named.Put("/resource/budget", {{"total_budget_cap", cap}}).Summary();
  };
  EXPECT_EQ(budget()["is_meltdown"], false);
  // With 5 spent, a cap of 1 would mean a meltdown and a cap of 100 would end one. Both changes
  // are refused while the wallet is empty.
  MUST(engine_.db.Exec(engine_.ctx, "UPDATE resource_budgets SET total_cost = 5"));
  EXPECT_EQ(set_cap(1), "401 2008 平台余额不足");
  // The platform refuses to set the cap, so it is set in the engine's database; the next agent run
  // then finds 5 spent over a cap of 1.
  MUST(engine_.db.Exec(engine_.ctx, "UPDATE resource_budgets SET total_budget_cap = 1"));
  // The run's own answer is left unchecked, as the test needs its effect on the meltdown and
  // nothing more.
  named.Post("/agent-runs", {{"agent_id", "writer"}, {"task_goal", "写文案"}, {"blocking", true}});
  EXPECT_EQ(budget()["is_meltdown"], true);
  EXPECT_EQ(set_cap(100), "401 2008 平台余额不足");
  EXPECT_EQ(budget()["is_meltdown"], true);
  EXPECT_EQ(config()["loop_running"], false);

  // A loop resumed on the engine alone is paused again by the next report that the wallet cannot
  // pay; one that is paused already is left as it is.
  engine_.api({.project_id = "1", .secret = secret.String()})
      .Post("/projects/1/autoops/resume")
      .Ok();
  // The engine obeys its own API, so the loop runs while the platform still has the project as
  // paused.
  EXPECT_EQ(config()["loop_running"], true);
  EXPECT_THAT(bill(), testing::StartsWith("401 2008 "));
  EXPECT_EQ(config()["loop_running"], false);
  EXPECT_EQ(config()["status"], "paused");
  EXPECT_EQ(Project()["status"], "paused");
  EXPECT_THAT(bill(), testing::StartsWith("401 2008 "));
  // The second report stopped a running loop and was logged; the third found nothing to stop and
  // added no entry.
  EXPECT_THAT(suspensions(), testing::ElementsAre("success", "success"));

  // The platform's resume leaves the engine's loop as it is.
  ann_.api.Post("/ledger/recharge", {{"amount", 1}}).Ok();
  // With money in the wallet, the same confirmation that was refused above sets the project
  // running.
  ann_.api.Post("/projects/1/confirm").Ok();
  EXPECT_EQ(Project()["status"], "running");
  ann_.api.Post("/projects/1/status", {{"action", "pause"}}).Ok();
  ann_.api.Post("/projects/1/status", {{"action", "resume"}}).Ok();
  // Pausing and resuming the project changed its status here, yet the loop waits for a resume of
  // its own.
  EXPECT_EQ(config()["status"], "paused");
  ann_.api.Post("/projects/1/autoops/resume").Ok();
  EXPECT_EQ(config()["status"], "active");
  // A cap of 100 is above the 5 spent, so the meltdown ends now that the wallet holds money.
  EXPECT_EQ(set_cap(100), "200 0 预算已更新");
  EXPECT_EQ(budget()["is_meltdown"], false);
}

// Equal bodies sent at the same moment must still differ in what the engine's replay check
// compares, or some of the fifty would be refused as repeats.
TEST_F(Instances, FiftyEqualPostsAllPassTheEnginesReplayCheck) {
  Register(ann_, "127.0.0.1").Ok();
  const auto named = ann_.api.With("X-Project-ID", "1");
  const Json base{{"name", "Same"}, {"kb_type", "project"}, {"company_id", "1"}};
  const auto answers =
      test::Concurrently(50, [&](size_t) { return named.Post("/kb/bases", base).Summary(); });
  EXPECT_THAT(answers, testing::Each(testing::StartsWith("200 0")));
}

TEST_F(Instances, RegistrationIsGuardedAndHappensOnce) {
  const auto bob = platform_.SignUp("bob");
  platform_.AddMember(company_, bob);
  // Membership of the company is not enough to register an engine.
  EXPECT_EQ(Register(bob, "127.0.0.1").code, 3000);
  for (const auto* ip : {"10.0.0.5", "169.254.169.254"}) {
    EXPECT_EQ(Register(ann_, ip).Summary(),
              fmt::format("400 1001 不允许填写内网/保留地址: {}", ip));
    // A refused address marks the project as failed, but that does not bar the registrations that
    // follow.
    EXPECT_EQ(Project()["status"], "failed");
  }

  // Six registrations race for one project. One gets code 0 and a single row is left, so checking
  // and inserting must hold together under concurrency.
  const auto codes =
      test::Concurrently(6, [&](size_t) { return Register(ann_, "127.0.0.1").code; });
  EXPECT_EQ(std::ranges::count(codes, 0), 1);
  EXPECT_EQ(MUST(platform_.Rows<model::Instance>().Count()), 1);
  EXPECT_EQ(ann_.api.Put("/projects/1/instance", {{"corvane_port", 5432}}).code, 1001);
  // An instance registered by address was not started by the platform, which therefore declines to
  // stop it.
  EXPECT_EQ(ann_.api.Post("/projects/1/instance/stop").Summary(),
            "400 1000 手动录入的实例不支持此操作");

  // With the engine gone, confirmation still answers and sets the project running, because this
  // platform is not strict. The failed health check is kept in the log; StrictConfirmation covers
  // the other setting.
  engine_.Stop();
  EXPECT_EQ(ann_.api.Post("/projects/1/confirm").Ok()["execution_plane_reachable"], false);
  EXPECT_EQ(Project()["status"], "running");
  EXPECT_EQ(
      MUST(platform_.Rows<model::ProvisionLog>().Where("step = 'health_check'").First()).status,
      "failed");
}

// Creating a project with a server address also registers the instance, so the key has to cover
// both steps.
TEST_F(Instances, OneKeyCreatesOneProjectWithItsServer) {
  const Json wish{{"name", "Twin"},
                  {"idempotency_key", "k"},
                  {"server_ip", " 127.0.0.1 "},
                  {"server_port", port_}};
  const auto ids = test::Concurrently(
      6, [&](size_t) { return ann_.api.Post("/companies/1/projects", wish).Ok()["id"].Int(); });
  // The five later requests get the id of the first project rather than an error.
  EXPECT_THAT(ids, testing::Each(ids[0]));
  const std::string path = fmt::format("/projects/{}", ids[0]);
  EXPECT_EQ(ann_.api.Get(path).Ok()["status"], "provisioning");
  // No mode was sent, so this is the default.
  EXPECT_EQ(ann_.api.Get(path).Ok()["mode"], "semi_auto");
  EXPECT_EQ(ann_.api.Get(path).Ok()["instance"]["ip"], "127.0.0.1");
  // One entry proves that the repeats did not register the instance again.
  EXPECT_THAT(test::Pluck(ann_.api.Get(path + "/logs").Ok(), "step"),
              Contains("instance_registered").Times(1));
  EXPECT_EQ(ann_.api.Post("/companies/1/projects", {{"name", ""}}).code, 1002);
  // Knowing a used key gives an outsider nothing: membership is checked before a project is handed
  // back.
  EXPECT_EQ(platform_.SignUp("eve").api.Post("/companies/1/projects", wish).Summary(),
            "403 3000 非公司成员不能创建项目");
}

TEST_F(Instances, StatusesAndBudgetsKeepTheirRules) {
  // Yields the new status on success and the refusal's message otherwise, so one string tells both
  // apart.
  const auto act = [&](std::string_view action) {
    const auto answer = ann_.api.Post("/projects/1/status", {{"action", action}});
    return answer.code == 0 ? answer.data["status"].String() : answer.message;
  };
  EXPECT_EQ(act("start"), "当前状态 draft 不能执行 start");
  Register(ann_, "127.0.0.1").Ok();
  EXPECT_EQ(act("start"), "running");

  // Raises the spend to 10 so that the total budget of 10 set below is already used up.
  MUST(platform_.Rows<model::ProjectBudget>().Where("TRUE").Update({{"used_amount", 10}}));
  EXPECT_EQ(ann_.api.Put("/projects/1/budget", {{"video_limit", -1}}).message,
            "video_limit 不能为负数");
  // 1e10 is just above the largest amount allowed, 9999999999.99.
  EXPECT_EQ(ann_.api.Put("/projects/1/budget", {{"total_budget", 1e10}}).Summary(),
            "400 1000 total_budget 不能超过 9999999999.99");
  // Changing the total leaves the token limit at 500, so fields that are not sent are kept. The
  // used-up budget also pauses the project, which is why the next pause is refused.
  EXPECT_EQ(ann_.api.Put("/projects/1/budget", {{"total_budget", 10}}).Ok()["token_limit"], 500);
  EXPECT_EQ(act("pause"), "只有运行中的项目可以暂停");
  EXPECT_EQ(act("resume"), "running");
  EXPECT_EQ(act("complete"), "done");
  // A project that is done counts as stopped, so stopping it is an error and not a second
  // transition.
  EXPECT_EQ(act("stop"), "项目已停止");
  EXPECT_EQ(ann_.api.Delete("/projects/1").message, "项目已删除");
  EXPECT_EQ(ann_.api.Get("/projects/1").code, 4000);
}

TEST(StrictConfirmation, RefusesAnEngineThatFailsItsSelfCheck) {
  test::Platform platform([](config::Config& config) { config.provision.confirm_strict = true; });
  const auto ann = platform.SignUp("ann");
  // The instance is added directly with a port where the platform finds no engine, so the
  // self-check cannot connect.
  platform.AddInstance(platform.AddProject(platform.AddCompany(ann)), "secret", /*port=*/1);
  // Paused beforehand, so that the last line can show that a failed strict confirmation does not
  // set the project running.
  ann.api.Post("/projects/1/status", {{"action", "pause"}}).Ok();

  EXPECT_THAT(ann.api.Post("/projects/1/confirm").Summary(),
              testing::StartsWith("400 1001 [1001] 执行域自检失败（无法连接项目服务器"));
  EXPECT_EQ(ann.api.Get("/projects/1").Ok()["status"], "paused");
}

// The engine here is a scripted server, which lets the test choose what the platform reads before
// it pushes settings. The budget of 500 may be pushed if the engine reports zero; a failed read or
// another amount must leave it out.
TEST(RuntimeSettings, SeedTheEnginesAiBudgetOnlyWhenItIsSurelyZero) {
  constexpr auto kConfig = "/api/v1/projects/1/autoops/config";
  test::LoopbackServer engine;
  test::Platform platform;
  const auto ann = platform.SignUp("ann");
  platform.AddInstance(platform.AddProject(platform.AddCompany(ann)), "secret", engine.port());
  MUST(platform.Rows<model::ProjectBudget>().Where("TRUE").Update({{"token_limit", 500}}));
  engine.On(fmt::format("PUT {}", kConfig), Json{{"code", 0}});

  const auto read_back = [](const Json& ai_budget) {
    return Json{{"code", 0}, {"data", {{"run_mode", "full_auto"}, {"ai_budget", ai_budget}}}};
  };
  // A 500 reply leaves the engine's budget unknown and 300 is a value already set, so neither is
  // overwritten. A clear 0 is seeded.
  const struct {
    test::Answer engine_holds;
    bool seeded;
  } cases[] = {{http::TextReply(500, ""), false}, {read_back(300), false}, {read_back(0), true}};
  size_t pushes = 0;
  for (const auto& [engine_holds, seeded] : cases) {
    engine.On(fmt::format("GET {}", kConfig), engine_holds);
    ann.api.Put("/projects/1", {{"mode", "full_auto"}}).Ok();
    // The count rises by one a round, so the wait is for this round's push and not for one seen
    // earlier.
    const auto pushed = engine.Await(++pushes, fmt::format("PUT {}", kConfig)).back();
    EXPECT_EQ(pushed.json.Has("ai_budget"), seeded) << pushes;
    // The mode is pushed in the three cases alike; doubt about the budget holds back the budget
    // alone.
    EXPECT_EQ(pushed.json["run_mode"], "full_auto");
  }
}

}  // namespace
}  // namespace loom::platform::handler
