/*
 * Drives the admin API end to end through a test platform: requests go in as a super
 * administrator, an ordinary user or an instance's engine, and the answers are checked along with
 * some stored rows. The fixture gives each test one user with a company and a project. Where the
 * API offers no way to prepare a case, rows are inserted or changed directly. Time comes from the
 * platform's clock, which a test can move forward.
 */
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

// Members are initialised in the order they are declared, and each builds on those above it: the
// accounts need the platform, the company needs ann, the project needs the company. Reordering
// them would use a member before it exists.
class Console : public testing::Test {
 protected:
  // Adds the /admin prefix and expects success; cases that expect a refusal call root_.Get or
  // root_.Post with the full path.
  Json Get(std::string_view path) const { return root_.Get(fmt::format("/admin{}", path)).Ok(); }

  test::Platform platform_;
  const test::ApiClient root_ = platform_.SignUpSuperAdmin().api;
  const test::Account ann_ = platform_.SignUp("ann");
  const uint64_t company_ = platform_.AddCompany(ann_);
  const uint64_t project_ = platform_.AddProject(company_, /*total_budget=*/40, "Shop");
};

TEST_F(Console, IsForSuperAdministratorsWhoseBansCountAtOnce) {
  // An ordinary user is refused with 3000, a caller without an account with 2000.
  EXPECT_EQ(ann_.api.Get("/admin/users").Summary(), "403 3000 无权限访问");
  EXPECT_EQ(ann_.api.Post("/admin/instances/heartbeat", {{"instance_id", 1}}).code, 3000);
  EXPECT_EQ(platform_.api().Get("/admin/dashboard").code, 2000);

  const std::string user = fmt::format("/admin/users/{}", ann_.id);
  EXPECT_EQ(root_.Post(user + "/ban").message, "用户已封禁");
  // ann's client is the one from before the ban, so an existing login stops working without
  // waiting for it to expire.
  EXPECT_EQ(ann_.api.Get("/auth/me").Summary(), "401 2005 用户已被封禁");
  EXPECT_EQ(Get("/users?status=banned")["total"], 1);
  root_.Post(user + "/unban").Ok();
  // The explicit length of 11 keeps the NUL and the text after it; without it the string would end
  // at "another". At 11 it also passes the length limits, so the refusal is about the NUL.
  EXPECT_EQ(root_.Post(user + "/reset-password", {{"password", std::string("another\0one", 11)}})
                .Summary(),
            "400 1001 「密码」不能包含空字符（NUL）");
  root_.Post(user + "/reset-password", {{"password", "another1"}}).Ok();
  platform_.api().Post("/auth/login", {{"email", ann_.email}, {"password", "another1"}}).Ok();
  // An unknown ID is reported as not found; one that is not a number fails earlier, while the path
  // is read.
  EXPECT_EQ(root_.Post("/admin/users/999/ban").code, 4000);
  EXPECT_EQ(root_.Post("/admin/users/x/ban").message, "无效的用户 ID");
}

TEST_F(Console, ListsTenantsAndEchoesThePageThatWasAskedFor) {
  ann_.api.Post("/ledger/recharge", {{"amount", 9}}).Ok();
  // The underscore matches any one character, as in SQL LIKE, so a_n finds ann. The page that is
  // not a number is echoed as 0 and the large per_page unchanged.
  const Json page = Get("/users?keyword=a_n&page=x&per_page=500");
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(page["page"], 0);
  EXPECT_EQ(page["per_page"], 500);
  const Json& user = page["list"][0];
  EXPECT_EQ(user["company_count"], 1);
  EXPECT_EQ(user["project_count"], 1);
  EXPECT_EQ(user["balance"], 9);
  EXPECT_FALSE(user.Has("password_hash"));

  // At one user a page, root comes second although it signed up first.
  EXPECT_EQ(Get("/users?page=2&per_page=1")["list"][0]["name"], "root");
  EXPECT_EQ(Get(fmt::format("/users/{}", ann_.id))["projects"][0]["name"], "Shop");
  EXPECT_EQ(Get("/companies?keyword=Acm")["total"], 1);
  // The project's name does contain "Sho"; the mode filter is what leaves nothing, so the filters
  // apply together.
  EXPECT_EQ(Get("/projects?keyword=Sho&mode=manual")["total"], 0);
}

TEST_F(Console, ShowsHeartbeatsAndNeverSecrets) {
  const uint64_t silent = platform_.AddInstance(project_, "old");
  const uint64_t beating = platform_.AddInstance(project_, "secret");
  platform_.AsEngine(project_, "secret")
      .Post("/heartbeat", {{"status", "ok"}, {"cpu_percent", 12.5}})
      .Ok();

  // The instance added last comes first, so index 0 is the beating one and index 1 the silent one.
  const Json instances = Get("/instances")["list"];
  EXPECT_EQ(instances[0]["last_heartbeat"]["cpu_percent"], 12.5);
  EXPECT_EQ(instances[0]["project_name"], "Shop");
  // An instance that never reported has no last_heartbeat field at all, rather than an empty one.
  EXPECT_FALSE(instances[0].Has("hmac_secret_enc") || instances[1].Has("last_heartbeat"));
  EXPECT_EQ(
      Get(fmt::format("/projects/{}", project_))["heartbeats"][std::to_string(beating)]["status"],
      "healthy");
  EXPECT_EQ(Get("/dashboard")["healthy_instances"], 1);

  // After six minutes the only heartbeat is too old to count, so both instances are abnormal.
  platform_.clock().Advance(6min);
  EXPECT_EQ(Get("/dashboard")["abnormal_instances"], 2);
  const auto beat = [&](const char* field, double share) {
    return root_.Post("/admin/instances/heartbeat", {{"instance_id", silent}, {field, share}});
  };
  // A percentage past its column is the database's error, by either way in, and stores nothing;
  // the answer leaves out the database's code for it.
  for (const double share : {10000.0, -10000.0, 1e300}) {
    EXPECT_EQ(beat("disk_percent", share).Summary(), "500 5000 ERROR: numeric field overflow");
    EXPECT_EQ(platform_.AsEngine(project_, "secret")
                  .Post("/heartbeat", {{"status", "ok"}, {"cpu_percent", share}})
                  .Summary(),
              "500 5000 ERROR: numeric field overflow");
  }
  // A negative share that fits the column is accepted and stored as given.
  beat("cpu_percent", -1).Ok();
  // The answer is the row as its columns hold it.
  EXPECT_EQ(beat("mem_percent", 9999.994).Ok()["mem_percent"], 9999.99);
  // Newest first: the mem_percent beat, rounded to two decimals, then the cpu_percent one.
  const auto rows =
      MUST(platform_.Rows<model::InstanceHeartbeat>().Order("id DESC").Limit(2).Find());
  EXPECT_EQ(rows[0].mem_percent, 9999.99);
  EXPECT_EQ(rows[1].cpu_percent, -1);
  // A reported_at that cannot be read does not fail the request. The silent instance is now the
  // healthy one, while the other's beat is still six minutes old.
  root_.Post("/admin/instances/heartbeat", {{"instance_id", silent}, {"reported_at", "just now"}})
      .Ok();
  EXPECT_EQ(Get("/dashboard")["healthy_instances"], 1);
}

TEST_F(Console, AddsUpTokensAndMoney) {
  const auto append = [&](uint64_t user, std::string_view model, int tokens) {
    return root_
        .Post("/admin/prompts",
              {{"user_id", user}, {"model", model}, {"tokens", tokens}, {"content", "hi"}})
        .code;
  };
  // User 999 does not exist, yet the prompt is accepted; user 0 is refused with 1002.
  EXPECT_THAT((std::array{append(ann_.id, "a", 5), append(ann_.id, "b", 7), append(999, "a", 4),
                          append(0, "a", 1)}),
              testing::ElementsAre(0, 0, 0, 1002));
  ann_.api.Post("/ledger/recharge", {{"amount", 20}}).Ok();
  ann_.api.Post("/ledger/consume", {{"amount", 12.5}, {"category", "token"}}).Ok();
  ann_.api.Post("/ledger/consume", {{"amount", 1}, {"category", "image"}}).Ok();

  // Tokens are 5 + 7 + 4 = 16 from the accepted prompts. The amount counts only the "token"
  // consumption of 12.5, whereas the dashboard adds the image for 13.5.
  EXPECT_EQ(Get("/tokens/overview"), Json({{"total_tokens", 16}, {"total_amount", 12.5}}));
  EXPECT_EQ(Get("/tokens/overview?end=2000-01-01T00:00:00Z")["total_tokens"], 0);
  EXPECT_EQ(Get("/dashboard")["total_consume"], 13.5);
  // Model a has 5 + 4 = 9 tokens against 7 for b, so a limit of 1 keeps a.
  EXPECT_EQ(Get("/tokens/stats?limit=1"),
            Json::Array({{{"label", "a"}, {"tokens", 9}, {"amount", 0}}}));
  // ann leads with 12 tokens; the user that does not exist is labelled with the bare ID.
  const Json by_user = Get("/tokens/stats?dim=user");
  EXPECT_EQ(by_user[0]["label"], "ann");
  EXPECT_EQ(by_user[1]["label"], "999");
  // An empty dim is refused, while leaving it out groups by model.
  EXPECT_EQ(root_.Get("/admin/tokens/stats?dim=").code, 1000);
  // The user_id that is not a number is ignored, so both prompts of model a count.
  EXPECT_EQ(Get("/prompts?model=a&user_id=x")["total"], 2);
}

TEST_F(Console, FindsBudgetsThatDriftedFromTheirReports) {
  MUST(platform_.Rows<model::ProjectBudget>().Where("TRUE").Update({{"used_amount", 10}}));
  // The budget says 10 and the report 10.005, a drift of -0.005: within the default tolerance but
  // beyond 0.001.
  platform_.Insert(
      model::TokenBillingReport{.project_id = project_, .report_id = "a", .cost = 10.005});
  // Project 999 has no budget row, so its use counts as 0 and the drift is 0 - 5 = -5. It is the
  // one item found at the default tolerance.
  platform_.Insert(model::TokenBillingReport{.project_id = 999, .report_id = "b", .cost = 5});

  EXPECT_EQ(Get("/billing/budget-drift")["count"], 1);
  const Json items = Get("/billing/budget-drift?tolerance=0.001")["items"];
  EXPECT_EQ(items[0]["diff"], -0.005);
  EXPECT_EQ(items[1]["diff"], -5);
  EXPECT_EQ(items[1]["missing_row"], true);
  // 10 used of the fixture's budget of 40 is 25 percent.
  EXPECT_EQ(Get("/dashboard")["budget_burn_rate"], 25);
}

TEST_F(Console, SurveysGovernanceReports) {
  const Time now = platform_.clock().Now();
  // Inserts a report dated back by the given age, which sets its place in lists ordered by time.
  const auto report = [&](const std::string& title, const std::string& severity, Duration age) {
    return platform_.Insert(model::GovernanceAuditReport{.report_type = "audit",
                                                         .report_ref = title,
                                                         .title = title,
                                                         .severity = severity,
                                                         .reported_at = now - age});
  };
  const uint64_t newer = report("newer", "critical", 1h).id;
  report("older", "critical", 2h);
  report("plain", "", 3h);

  const Json overview = Get("/governance/overview");
  // The report without a severity is counted as info.
  EXPECT_EQ(overview["severity_dist"], Json({{"critical", 2}, {"info", 1}}));
  EXPECT_EQ(overview["critical_findings"], Json::Array({"newer", "older"}));
  // A list entry holds the same fields as the single report, and the newer critical one comes
  // first.
  EXPECT_EQ(Get("/governance/audits?severity=critical")["list"][0],
            Get(fmt::format("/governance/audits/{}", newer)));
  EXPECT_EQ(root_.Get("/admin/governance/audits/999").code, 4000);
}

}  // namespace
}  // namespace loom::platform::handler
