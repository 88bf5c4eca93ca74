/*
 * Checks the reports that engines send: which signatures pass, how heartbeats are read, and how a
 * bill moves the wallet, the journal and the project's status. The fixture gives one owner a
 * project with a budget of 2 and an instance with a known secret; its wallet starts empty. Tests
 * send reports as the engine, several at once where order must not matter, then read rows and
 * balances. The EmptyWallets tests build platforms of their own, as they need several projects,
 * owners or scripted engines.
 */
#include "base/core/number.h"
#include "protocol/signature.h"
#include "testing/basics/concurrently.h"
#include "testing/loopback/loopback_server.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

constexpr auto kSecret = "instance-secret";
constexpr auto kBadSignature = "401 2006 HMAC 签名验证失败";
constexpr auto kReplay = "401 2007 请求重放攻击";

class EngineReports : public testing::Test {
 protected:
  // Builds a heartbeat signed as if it had been sent `age` ago by the platform's clock. It is not
  // sent yet, so a test can send it twice or alter it after signing.
  http::ClientRequest Beat(Duration age = {}) {
    auto request = engine_.Prepare(http::PostJson("/heartbeat", R"({"status":"ok"})"));
    protocol::SignV1(request.headers, kSecret, (platform_.clock().Now() - age).UnixMilli(),
                     request.body);
    return request;
  }
  std::string Send(const http::ClientRequest& request) const {
    return engine_.SendPrepared(request).Summary();
  }

  // It costs 2.04, and names a project that is not the signed one.
  test::ApiAnswer Bill(std::string_view report_id) const {
    // A million input tokens cost 1, so the output and cached tokens make up the other 1.04.
    return engine_.Post("/billing/report", {{"report_id", report_id},
                                            {"project_id", 999},
                                            {"input_tokens", 1'000'000},
                                            {"output_tokens", 500'000},
                                            {"cache_read_tokens", 2'000'000}});
  }
  void Recharge(double amount) const {
    owner_.api.Post("/ledger/recharge", {{"amount", amount}}).Ok();
  }
  Json Balance() const { return owner_.api.Get("/ledger/balance").Ok()["balance"]; }
  double UsedAmount() const {
    return MUST(platform_.Rows<model::ProjectBudget>().First()).used_amount;
  }

  test::Platform platform_;
  const test::Account owner_ = platform_.SignUp("owner");
  // The budget of 2 lies just below the 2.04 of one Bill, so a single paid report is enough to
  // exceed it.
  const uint64_t project_ = platform_.AddProject(platform_.AddCompany(owner_), /*total_budget=*/2);
  const uint64_t instance_ = platform_.AddInstance(project_, kSecret);
  // Signs what it sends with the instance's secret, unlike the owner's client, which uses the
  // account.
  const test::ApiClient engine_ = platform_.AsEngine(project_, kSecret);
};

TEST_F(EngineReports, ASignedRequestPassesOnceHoweverItIsDressedUp) {
  const auto beat = Beat(-10min);
  // Ten minutes of age are accepted. Of two copies sent at once just one may pass, so the check
  // and the record of the signature cannot be separate steps.
  EXPECT_THAT(test::Concurrently(2, [&](size_t) { return Send(beat); }),
              testing::UnorderedElementsAre("200 0 success", kReplay));

  auto disguised = beat;
  // Neither a query nor a leading zero in the project id makes the request a new one, as the
  // signature is still the same.
  disguised.url += "?again=1";
  disguised.headers.Set("X-Project-ID", fmt::format("0{}", project_));
  EXPECT_EQ(Send(disguised), kReplay);
  // The request is now 30 minutes old and still refused.
  platform_.clock().Advance(20min);
  EXPECT_EQ(Send(beat), kReplay);
  // Signed afresh and not sent before, but 16 minutes old: too old gets the same answer as
  // repeated.
  EXPECT_EQ(Send(Beat(16min)), kReplay);
}

TEST_F(EngineReports, OnlyTheLiveInstancesSecretOverTheRealBodyPasses) {
  // The signature covers the body sent with it, so a body changed afterwards no longer matches.
  auto altered = Beat();
  altered.body = R"({"status":"down"})";
  EXPECT_EQ(Send(altered), kBadSignature);
  altered.headers.Set("Content-Type", "multipart/form-data; boundary=x");
  protocol::SignV1(altered.headers, kSecret, platform_.clock().Now().Unix(), altered.body);
  EXPECT_EQ(Send(altered), kBadSignature);

  // A logged-in user is no engine: the owner's own account does not open the report routes.
  EXPECT_EQ(owner_.api.Post("/heartbeat", Json::Object()).Summary(), kBadSignature);
  EXPECT_EQ(platform_.AsEngine(project_, "wrong").Post("/billing/report", Json::Object()).Summary(),
            kBadSignature);
  // The secret is unchanged, but a terminated instance can no longer sign.
  MUST(platform_.Rows<model::Instance>().WhereID(instance_).Update({{"status", "terminated"}}));
  EXPECT_EQ(Send(Beat()), kBadSignature);
}

TEST_F(EngineReports, AHeartbeatsHealthAndTimeAreDerived) {
  struct Case {
    const char* status;
    const char* db_status;
    const char* stored;
  };
  // A known status decides alone, so "ok" stays healthy with its database down. An unknown or
  // empty one leaves it to db_status: "broken" gives down and "ok" gives healthy. With both empty
  // the health is unknown.
  for (const auto& [status, db_status, stored] : {Case{"ok", "down", "healthy"},
                                                  {"degraded", "ok", "degraded"},
                                                  {"starting", "broken", "down"},
                                                  {"", "ok", "healthy"},
                                                  {"", "", "unknown"}}) {
    const Json row =
        engine_.Post("/heartbeat", {{"status", status}, {"db_status", db_status}}).Ok();
    EXPECT_EQ(row["status"], stored);
    EXPECT_EQ(row["instance_id"], instance_);
  }

  // Cut to whole seconds so that it can be compared exactly with the time read back.
  const Time now = platform_.clock().Now().Truncate(1s);
  const auto stored_time = [&](Time claimed) {
    return MUST(json::Decode<Time>(
        engine_.Post("/heartbeat", {{"timestamp", claimed.UnixMilli()}}).Ok()["reported_at"]));
  };
  // A claimed time 23 hours old is kept; one 25 hours old is dropped for a time that is not before
  // now.
  EXPECT_EQ(stored_time(now - 23h), now - 23h);
  EXPECT_GE(stored_time(now - 25h), now);
}

TEST_F(EngineReports, AReportIsPaidOnceEvenWhenItDrainsTheWallet) {
  // Exactly the cost of one report, so paying it brings the wallet to zero and a second payment
  // would be impossible.
  Recharge(2.04);
  const auto answers = test::Concurrently(8, [&](size_t) { return Bill("r-1").Ok(); });
  const auto answer = [](std::string_view status) {
    return Json({{"report_id", "r-1"}, {"cost", 2.04}, {"status", status}});
  };
  // The eight callers get the same id and cost; the status tells the one that paid from the seven
  // that did not.
  EXPECT_EQ(std::ranges::count(answers, answer("settled")), 1);
  EXPECT_EQ(std::ranges::count(answers, answer("duplicated")), 7);

  EXPECT_EQ(Balance(), 0);
  // 2.04 is over the budget of 2 as well, so two reasons to pause meet here.
  EXPECT_EQ(UsedAmount(), 2.04);
  const auto debit = MUST(platform_.Rows<model::PlatformTransaction>().Where("amount < 0").First());
  EXPECT_EQ(debit.project_id, project_);
  // The report's row points to the debit that paid it, which ties bill and journal together.
  EXPECT_EQ(MUST(platform_.Rows<model::TokenBillingReport>().First()).tx_id, debit.id);
  // The empty wallet pauses the project before its spent budget does.
  EXPECT_EQ(MUST(platform_.Rows<model::Project>().First()).status, "paused");
  // One step in the log shows that the budget fuse did not pause the project a second time.
  EXPECT_THAT(MUST(platform_.Rows<model::ProvisionLog>().Pluck<std::string>("step")),
              testing::ElementsAre("balance_suspend"));
  EXPECT_EQ(MUST(platform_.Rows<model::BalanceAlertRecord>().First()).alert_type, "suspend");
}

// As when the platform dies between the commit of a report and its fuse: the engine, which heard
// no answer, sends the report again.
TEST_F(EngineReports, AReportPaidBeforeItsAnswerWasLostStillBlowsTheFuse) {
  // Enough for several reports, so the pause below comes from the budget and not from the wallet.
  Recharge(10);
  const auto status = [&] { return MUST(platform_.Rows<model::Project>().First()).status; };
  const auto blown = [&] {
    return MUST(platform_.Rows<model::ProvisionLog>().Where("step = 'budget_meltdown'").Count());
  };
  EXPECT_EQ(Bill("r-1").Ok()["status"], "settled");
  EXPECT_EQ(status(), "paused");
  // Puts the project back to the state it would have if the report had been committed and the fuse
  // had not yet run.
  MUST(platform_.Rows<model::Project>().WhereID(project_).Update({{"status", "running"}}));

  EXPECT_EQ(Bill("r-1").Ok()["status"], "duplicated");
  EXPECT_EQ(status(), "paused");
  // One entry from the first report and one from the repeat, which checks the spent budget again
  // although it pays nothing.
  EXPECT_EQ(blown(), 2);
  // 10 less 2.04 once: the repeat did not charge the wallet.
  EXPECT_EQ(Balance(), 7.96);
}

TEST_F(EngineReports, AnUnpayableReportLeavesNothingAndSettlesLater) {
  EXPECT_THAT(Bill("r-1").Summary(), testing::StartsWith("401 2008 "));
  // The refused report leaves no row, so its id stays free and can be paid after a recharge.
  EXPECT_FALSE(MUST(platform_.Rows<model::TokenBillingReport>().Exists()));
  EXPECT_EQ(engine_.Post("/billing/report", {{"report_id", "r"}, {"input_tokens", -1}}).message,
            "token 用量不能为负数");

  Recharge(10);
  // The ids run from r-0 to r-5 and include the r-1 refused above. Four cost 8.16 and leave 1.84,
  // which is less than 2.04, so two fail whatever the order.
  const auto codes =
      test::Concurrently(6, [&](size_t n) { return Bill(fmt::format("r-{}", n)).code; });
  EXPECT_THAT(codes, testing::UnorderedElementsAre(0, 0, 0, 0, 2008, 2008));
  EXPECT_EQ(Balance(), 1.84);
  // The budget counts the four paid reports and not the refused ones.
  EXPECT_EQ(UsedAmount(), 8.16);

  MUST(platform_.Rows<model::Project>().WhereID(project_).Delete());
  // The instance can still sign after its project's row is gone; the missing project is found when
  // the bill is settled.
  EXPECT_EQ(Bill("r-9").Summary(), fmt::format("500 5000 project not found: {}", project_));
}

// A cost is rounded once, as the report's column rounds the number written, and the wallet moves by
// what the journal records; only the test of the balance sees the cost unrounded.
TEST_F(EngineReports, ACostThatTiesMovesTheWalletByWhatTheJournalSays) {
  Recharge(1);
  // 1,000,040 tokens cost 1.00004, which rounds to 1.0000. The wallet of 1 is still too small,
  // since the balance is tested against the unrounded cost.
  EXPECT_THAT(
      engine_.Post("/billing/report", {{"report_id", "r-over"}, {"input_tokens", 1'000'040}})
          .Summary(),
      testing::StartsWith("401 2008 "));
  double balance = 1;
  // 2250 tokens cost 0.00225 and 150 cost 0.00015. Both lie halfway between two values of four
  // decimals and go up, to 0.0023 and 0.0002.
  for (const auto& [tokens, cost] : {std::pair{2250, 0.0023}, {150, 0.0002}}) {
    const std::string id = fmt::format("r-{}", tokens);
    const Json answer =
        engine_.Post("/billing/report", {{"report_id", id}, {"input_tokens", tokens}}).Ok();
    EXPECT_EQ(answer["cost"].Double(), cost) << tokens;
    const auto debit =
        MUST(platform_.Rows<model::PlatformTransaction>().Where("reference = ?", id).First());
    // Rounded again because subtracting doubles can leave a tiny remainder: 1 becomes 0.9977 and
    // then 0.9975.
    balance = RoundTo(balance - cost, 4);
    EXPECT_EQ(debit.amount, -cost) << tokens;
    EXPECT_EQ(debit.balance_after, balance) << tokens;
    EXPECT_EQ(Balance(), balance) << tokens;
    EXPECT_EQ(
        MUST(platform_.Rows<model::TokenBillingReport>().Where("report_id = ?", id).First()).cost,
        cost);
  }
}

// Each time that a wallet is found empty by a debit, or cannot pay a report, the owner's running
// projects are paused, however recently the alert was recorded; nothing resumes them.
TEST(EmptyWallets, PauseTheOwnersRunningProjectsWhileSuspendingIsOn) {
  // Runs the same start with suspending on and off; the second round stops early, once it has
  // shown that nothing is paused.
  for (const bool suspend : {true, false}) {
    test::Platform platform(
        [&](config::Config& config) { config.billing.suspend_on_zero = suspend; });
    const auto ann = platform.SignUp("ann");
    const uint64_t company = platform.AddCompany(ann);
    // Four projects cover the cases: the one that reports, another running one of the same owner,
    // one paused by hand, and one of another owner, which must stay untouched.
    const uint64_t billed = platform.AddProject(company);
    platform.AddInstance(billed, kSecret);
    const uint64_t idle = platform.AddProject(company);
    const uint64_t held = platform.AddProject(company);
    ann.api.Post(fmt::format("/projects/{}/status", held), {{"action", "pause"}}).Ok();
    const uint64_t others = platform.AddProject(platform.AddCompany(platform.SignUp("bob")));

    const auto engine = platform.AsEngine(billed, kSecret);
    const auto bill = [&](std::string_view id, int64_t tokens) {
      return engine.Post("/billing/report", {{"report_id", id}, {"input_tokens", tokens}});
    };
    // The order of the result is billed, idle, held, others, as in the two expected lists below.
    const auto statuses = [&] {
      std::vector<std::string> found;
      for (const uint64_t id : {billed, idle, held, others})
        found.push_back(MUST(platform.Rows<model::Project>().WhereID(id).First()).status);
      return found;
    };
    const auto suspensions = [&](uint64_t project) {
      return MUST(platform.Rows<model::ProvisionLog>()
                      .Where("project_id = ? AND step = 'balance_suspend'", project)
                      .Pluck<std::string>("status"));
    };
    const auto resume = [&] {
      ann.api.Post(fmt::format("/projects/{}/status", billed), {{"action", "resume"}}).Ok();
    };
    // They differ in the first two places, since `held` is paused in both and the other owner's
    // project runs in both.
    const std::vector<std::string> paused = {"paused", "paused", "paused", "running"};
    const std::vector<std::string> untouched = {"running", "running", "paused", "running"};

    // A wallet that was never charged, and a report that it cannot pay.
    EXPECT_THAT(bill("r-1", 1'000'000).Summary(), testing::StartsWith("401 2008 ")) << suspend;
    // One report that cannot be paid pauses `idle` too, because both projects draw on the same
    // wallet.
    EXPECT_EQ(statuses(), suspend ? paused : untouched);
    EXPECT_THAT(bill("r-1", 1'000'000).Summary(), testing::StartsWith("401 2008 ")) << suspend;
    if (!suspend) {
      // With suspending off, 0.5 is still short of the cost of 1, so the report is refused but the
      // projects run on.
      ann.api.Post("/ledger/recharge", {{"amount", 0.5}}).Ok();
      EXPECT_THAT(bill("r-1", 1'000'000).Summary(), testing::StartsWith("401 2008 "));
      EXPECT_EQ(statuses(), untouched);
      EXPECT_THAT(suspensions(billed), testing::IsEmpty());
      continue;
    }
    // Nothing tells the instance of `idle`, and no engine listens at that of `billed`.
    EXPECT_THAT(suspensions(billed), testing::ElementsAre("warning"));
    // Two reports were refused, yet there is one entry: the second found the project paused
    // already.
    EXPECT_THAT(suspensions(idle), testing::ElementsAre("warning"));
    // A project paused by hand is not suspended again and gets no entry.
    EXPECT_THAT(suspensions(held), testing::IsEmpty());

    // A recharge settles the report that was owed, and resumes nothing.
    ann.api.Post("/ledger/recharge", {{"amount", 2}}).Ok();
    // The same id now settles: 2 less 1 leaves 1, which the consumption below takes down to 0.
    EXPECT_EQ(bill("r-1", 1'000'000).Ok()["status"], "settled");
    EXPECT_EQ(statuses(), paused);
    resume();
    // Emptying the wallet by an ordinary debit pauses the resumed project just as a report does.
    ann.api.Post("/ledger/consume", {{"category", "image"}, {"amount", 1}}).Ok();
    EXPECT_EQ(statuses(), paused);
    EXPECT_THAT(suspensions(billed), testing::SizeIs(2));
    // The alert is not repeated for the second suspension, though the pause is.
    EXPECT_EQ(MUST(platform.Rows<model::BalanceAlertRecord>().Count()), 1);

    // Money that is left, but less than a report costs, pays for no more work either.
    ann.api.Post("/ledger/recharge", {{"amount", 0.5}}).Ok();
    resume();
    // The 0.5 in the wallet is not zero but does not cover the cost of 1, so the project is paused
    // a third time.
    EXPECT_THAT(bill("r-2", 1'000'000).Summary(), testing::StartsWith("401 2008 "));
    EXPECT_EQ(statuses(), paused);
    EXPECT_THAT(suspensions(billed), testing::SizeIs(3));
    EXPECT_THAT(MUST(platform.Rows<model::ProvisionLog>()
                         .Where("step = 'balance_suspend'")
                         .Order("id DESC")
                         .First())
                    .message,
                testing::StartsWith("平台余额不足以支付用量，状态 running→paused"));
    ann.api.Post("/ledger/recharge", {{"amount", 0.5}}).Ok();
    // The second 0.5 brings the wallet to 1, exactly the cost of r-2.
    EXPECT_EQ(bill("r-2", 1'000'000).Ok()["status"], "settled");
  }
}

// A project that its owner's wallet paused stays paused, whoever asks and on its engine too, while
// the wallet cannot pay: until it is recharged, and only while it holds money. A project paused by
// hand waits for no wallet.
TEST(EmptyWallets, KeepWhatTheyPausedPausedUntilTheWalletPays) {
  test::LoopbackServer engine;
  // Answers whatever the platform asks, so a refusal below comes from the platform and not from
  // the engine.
  engine.On("*", Json{{"code", 0}, {"data", {{"loop_running", false}}}});
  test::Platform platform;
  const auto ann = platform.SignUp("ann");
  const auto bob = platform.SignUp("bob");
  const uint64_t company = platform.AddCompany(ann);
  platform.AddMember(company, bob);
  const uint64_t billed = platform.AddProject(company);
  platform.AddInstance(billed, kSecret, engine.port());
  const uint64_t held = platform.AddProject(company);
  // Paused by its owner before the wallet is involved, to compare with the project that the wallet
  // pauses.
  ann.api.Post(fmt::format("/projects/{}/status", held), {{"action", "pause"}}).Ok();

  const auto bill = [&](std::string_view id) {
    return platform.AsEngine(billed, kSecret)
        .Post("/billing/report", {{"report_id", id}, {"input_tokens", 1'000'000}});
  };
  // Tries four ways to get the project going and returns their answers in order. The first changes
  // the platform's status, the other three go to the engine's loop; "resume/" checks that a
  // trailing slash does not slip past the wallet's check.
  const auto set_going = [&](const test::Account& who) {
    std::vector<std::string> answers;
    answers.push_back(
        who.api.Post(fmt::format("/projects/{}/status", billed), {{"action", "resume"}}).Summary());
    for (const char* action : {"resume", "start", "resume/"}) {
      answers.push_back(
          who.api.Post(fmt::format("/projects/{}/autoops/{}", billed, action)).Summary());
    }
    return answers;
  };
  // Counts the start and resume calls that reached the engine, which shows whether a refusal came
  // before forwarding.
  const auto loop_calls = [&] {
    return std::ranges::count_if(engine.Requests(), [](const test::SeenRequest& seen) {
      return seen.target.contains("/autoops/start") || seen.target.contains("/autoops/resume");
    });
  };
  const std::vector<std::string> refused(4, "401 2008 平台余额不足");

  EXPECT_THAT(bill("r-1").Summary(), testing::StartsWith("401 2008 "));
  EXPECT_EQ(set_going(bob), refused);
  EXPECT_EQ(set_going(ann), refused);
  // Eight attempts were refused by now, and the six meant for the loop were stopped on the
  // platform.
  EXPECT_EQ(loop_calls(), 0);
  EXPECT_EQ(
      bob.api.Post(fmt::format("/projects/{}/status", held), {{"action", "resume"}}).Ok()["status"],
      "running");

  // A recharge lets members resume as before; money that cannot pay the next report pauses the
  // project again, and holds it again.
  ann.api.Post("/ledger/recharge", {{"amount", 0.5}}).Ok();
  // Any money lets the project resume, even 0.5, which cannot pay the next report of 1.
  EXPECT_EQ(set_going(bob)[0], "200 0 success");
  EXPECT_THAT(bill("r-1").Summary(), testing::StartsWith("401 2008 "));
  EXPECT_EQ(MUST(platform.Rows<model::Project>().WhereID(billed).First()).status, "paused");
  // The wallet still holds 0.5 but is refused all the same, because a report it could not pay
  // paused the project last.
  EXPECT_EQ(set_going(bob), refused);

  ann.api.Post("/ledger/recharge", {{"amount", 1}}).Ok();
  // 0.5 and 1 make 1.5; the report takes 1 and leaves 0.5, so the wallet still holds money for the
  // resume below.
  EXPECT_EQ(bill("r-1").Ok()["status"], "settled");
  EXPECT_EQ(set_going(bob)[0], "200 0 success");
  // Two rounds of set_going got through, with three loop calls each; the refused rounds added
  // none.
  EXPECT_EQ(loop_calls(), 6);
}

// An engine that is slow to answer holds up neither the pauses of the others nor the answer.
TEST(EmptyWallets, TellTheOwnersEnginesAtOnce) {
  constexpr Duration kAnswerTime = 2s;
  constexpr int kProjects = 4;
  test::LoopbackServer engines;
  engines.On("POST /api/v1/projects/*", [&](http::Request&) -> Result<http::Reply> {
    // Sleeps on the system clock, as the time measured below is real and not the platform's test
    // clock.
    TRY(SystemClock().Sleep(Context::Background(), kAnswerTime));
    return http::JsonReply(200, {{"code", 0}});
  });
  test::Platform platform;
  const uint64_t company = platform.AddCompany(platform.SignUp("ann"));
  // The projects share one owner and one slow server, so a single refused report has four engines
  // to tell.
  for (int n = 0; n < kProjects; ++n)
    platform.AddInstance(platform.AddProject(company), kSecret, engines.port());

  const Time sent = SystemClock().Now();
  EXPECT_THAT(platform.AsEngine(1, kSecret)
                  .Post("/billing/report", {{"report_id", "r-1"}, {"input_tokens", 10}})
                  .Summary(),
              testing::StartsWith("401 2008 "));
  // Told one after another, four engines at 2 seconds each would take 8 seconds. Staying under 4
  // shows that the calls overlap.
  EXPECT_LT(SystemClock().Since(sent), 2 * kAnswerTime);
  // The answer did not wait for slow engines at the price of the log: the four suspensions are
  // recorded with the engine's reply.
  EXPECT_THAT(MUST(platform.Rows<model::ProvisionLog>()
                       .Where("step = 'balance_suspend'")
                       .Pluck<std::string>("status")),
              testing::ElementsAreArray(std::vector<std::string>(kProjects, "success")));
}

TEST_F(EngineReports, AGovernanceBatchCanBeSentAgain) {
  // The first item leaves out its findings and the second has an empty list, which the last check
  // tells apart.
  const auto send = [&](std::string_view second_ref) {
    const Json first = {{"report_ref", "a"}};
    const Json second = {{"report_ref", second_ref}, {"findings", Json::Array()}};
    return engine_.Post("/governance/report", {{"items", Json::Array({first, second})}});
  };
  EXPECT_EQ(send("").Summary(), "400 1000 report_ref 不能为空（幂等键必填）");
  // "a" is skipped because the refused batch had stored it before reaching the item without a
  // reference. A batch is therefore not undone as a whole, and sending it again fills in what is
  // missing.
  EXPECT_EQ(send("b").Ok(), Json({{"inserted", 1}, {"skipped", Json::Array({"a"})}}));
  // With both references known, the same batch changes nothing.
  EXPECT_EQ(send("b").Ok()["inserted"], 0);
  // Findings that were not sent are stored as "null" and an empty list as "[]", so the two stay
  // distinct.
  EXPECT_THAT(MUST(platform_.Rows<model::GovernanceAuditReport>().Order("id").Pluck<std::string>(
                  "findings_json")),
              testing::ElementsAre("null", "[]"));
}

}  // namespace
}  // namespace loom::platform::handler
