/*
 * Runs the reporter against a test database and a loopback server that plays the platform, with a
 * clock moved by hand. The tests bill rows, let one or more passes run, and then compare two
 * views: the rows still unreported in the database, and the charges a platform would make from the
 * requests it saw. Calling ReportOnce directly keeps a pass on the test's own thread; Start is
 * used only where the schedule itself is tested.
 */
#include "corvane/service/platformlink/billing_reporter.h"

#include <future>
#include <thread>

#include "base/db/postgres/postgres.h"
#include "corvane/model/local_setting.h"
#include "protocol/signature.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/database/database.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::platformlink {
namespace {

using model::TokenBillingRecord;
using ::testing::ElementsAre;

class BillingReporterTest : public ::testing::Test {
 protected:
  BillingReporterTest() {
    MUST(db_.SyncSchema(ctx_, {&TokenBillingRecord::Table(), &model::LocalSetting::Table()}));
    // The standing answer is acceptance; tests put single failures in front of it with Once.
    platform_.On("POST /report", Json{{"code", 0}});
  }

  // Rows of one token each, all with the same log reference.
  void Bill(size_t count, const std::string& project_id = "7") {
    std::vector rows(
        count,
        TokenBillingRecord{.project_id = project_id, .log_ref = "direct:chat", .input_tokens = 1});
    MUST(db_.CreateAll(ctx_, rows));
  }

  int64_t Unreported() {
    return MUST(db_.From<TokenBillingRecord>(ctx_).Where("platform_reported_at IS NULL").Count());
  }

  // What a platform that settles each report id once would have charged, report by report.
  std::vector<int64_t> Charges() {
    // A report id seen before adds no charge: two requests with the same id and 5 tokens give one
    // entry of 5.
    std::set<std::string> settled;
    std::vector<int64_t> charges;
    for (const auto& request : platform_.Requests()) {
      if (!settled.insert(request.json["report_id"].String()).second) continue;
      charges.push_back(request.json["input_tokens"].Int());
    }
    return charges;
  }

  static bool IsSignedWith(const test::SeenRequest& request, std::string_view secret) {
    return request.headers.Get("X-Signature") ==
           protocol::ComputeSignature(secret, request.headers.Get("X-Timestamp"), request.body);
  }

  const Context ctx_ = Context::Background();
  test::ManualClock clock_;
  test::TestDatabase db_;
  // Declared before `config_`, whose initializer asks it for the URL.
  test::LoopbackServer platform_;
  config::PlatformConfig config_{
      .project_id = "7", .hmac_secret = "secret", .billing_report_url = platform_.url("/report")};
};

TEST_F(BillingReporterTest, ReportsInSignedBatchesAtStartAndAtEachInterval) {
  Bill(450);
  // This row and the next stay unreported, which is why the waits below end at 2: project 8 is not
  // the configured target, and the other row has a media reference and no token count.
  Bill(1, "8");
  ASSERT_OK(db_.Create(ctx_, TokenBillingRecord{.project_id = "7", .log_ref = "media:1"}));
  PlatformBillingReporter reporter(config_, db_, clock_);
  reporter.Start();
  ASSERT_TRUE(test::Eventually([&] { return Unreported() == 2; }));
  // The 450 rows go out in reports of at most 200.
  EXPECT_THAT(Charges(), ElementsAre(200, 200, 50));
  for (const auto& request : platform_.Requests()) EXPECT_TRUE(IsSignedWith(request, "secret"));

  Bill(3);
  // Only the three new rows are sent, so the earlier ones were marked as reported.
  ASSERT_TRUE(clock_.AdvanceUntil(5min, [&] { return Unreported() == 2; }));
  EXPECT_THAT(Charges(), ElementsAre(200, 200, 50, 3));
}

TEST_F(BillingReporterTest, LeavesWhatExceedsOnePassToTheNext) {
  // One pass takes 4000 rows, which is 20 reports of 200, and leaves 100.
  Bill(4100);
  PlatformBillingReporter(config_, db_, clock_).ReportOnce(ctx_);
  EXPECT_EQ(Unreported(), 100);
}

TEST_F(BillingReporterTest, MarksNothingAndBacksOffWhileThePlatformRefuses) {
  Bill(5);
  platform_.Once("/report", http::TextReply(503, "busy"));
  platform_.Once("/report", http::TextReply(503, "busy"));
  // The third failure is a redirect to a page that answers 200. Were it followed, the pass would
  // look like a success though nothing was settled.
  platform_.On("/login", http::TextReply(200, "welcome"));
  platform_.Once("/report", {http::EmptyReply(302), {{"Location", "/login"}}});
  PlatformBillingReporter reporter(config_, db_, clock_);
  std::vector<int> tried_at;
  // There is a pass every 5 minutes, but a request only when the backoff allows one. After the
  // tries at 0, 10 and 30 the delays are 10, 20 and 30 minutes; the try at 60 is accepted, so all
  // five rows are still open at the start of each pass.
  for (int minute = 0; minute <= 60; minute += 5, clock_.Advance(5min)) {
    EXPECT_EQ(Unreported(), 5);
    reporter.ReportOnce(ctx_);
    if (platform_.Requests().size() > tried_at.size()) tried_at.push_back(minute);
  }
  EXPECT_THAT(tried_at, ElementsAre(0, 10, 30, 60));
  EXPECT_EQ(Unreported(), 0);
}

TEST_F(BillingReporterTest, ChargesEveryTokenOnceThroughALostAnswerAndARestart) {
  Bill(5);
  // The platform is taken to have charged this report although the reporter sees a failure.
  platform_.Once("/report", http::TextReply(504, "settled, but a gateway gave up"));
  PlatformBillingReporter(config_, db_, clock_).ReportOnce(ctx_);
  Bill(5);
  // A new reporter has no backoff and knows the earlier batch only from the database. It sends
  // that batch again under the same report id and then the five new rows on their own: three
  // requests, two charges of 5.
  PlatformBillingReporter(config_, db_, clock_).ReportOnce(ctx_);
  EXPECT_EQ(platform_.Requests().size(), 3U);
  EXPECT_THAT(Charges(), ElementsAre(5, 5));
  EXPECT_EQ(Unreported(), 0);
}

// Engines that share a database, as during a rolling restart, while the remembered batch is slow to
// write and new rows keep arriving: each row is settled in exactly one report.
TEST_F(BillingReporterTest, EnginesSharingADatabaseChargeEachRowOnce) {
  // Each row has its own round number and one token, so a round that turns up in two reports
  // betrays a row charged twice.
  const auto bill_rounds = [&](uint64_t first, uint64_t count) {
    std::vector<TokenBillingRecord> rows;
    for (uint64_t round = first; round < first + count; ++round) {
      rows.push_back({.project_id = "7",
                      .round_id = round,
                      .log_ref = fmt::format("round:{}", round),
                      .input_tokens = 1});
    }
    MUST(db_.CreateAll(ctx_, rows));
  };
  // Other tests share the server, so only the sessions of this database count.
  const auto waiting_sessions = [&] {
    // Counts sessions blocked on a lock, which shows from outside that a pass has reached the held
    // row.
    return MUST(db_.ScanOne<int64_t>(ctx_,
                                     "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                     "current_database() AND wait_event_type = 'Lock'"));
  };
  bill_rounds(1, 3);
  // Leaves the remembered batch in the settings table. The holder below needs that row to exist,
  // as FOR UPDATE locks only rows it finds.
  PlatformBillingReporter(config_, db_, clock_).ReportOnce(ctx_);
  // A separate connection to the same database plays the second engine.
  const db::Database other_engine = MUST(db::OpenPostgres(ctx_, db_.address()));
  PlatformBillingReporter first(config_, db_, clock_);
  PlatformBillingReporter second(config_, other_engine, clock_);

  std::promise<void> release;
  std::promise<void> held;
  // Keeps the batch row locked until `release` is set, so both passes can be stopped at the same
  // point.
  std::jthread holder([&] {
    ASSERT_OK(db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<void> {
      TRY(tx.Exec(ctx_,
                  "SELECT id FROM local_settings WHERE key LIKE 'platform_billing_batch:%' "
                  "FOR UPDATE"));
      held.set_value();
      release.get_future().wait();
      return {};
    }));
  });
  // The first pass must not start before the lock is in place, or it could finish without waiting.
  held.get_future().wait();
  bill_rounds(4, 5);
  std::jthread first_pass([&] { first.ReportOnce(ctx_); });
  // Rows 9 to 13 are added only once the first pass is blocked, and 14 to 18 only once both are,
  // so the engines start from different sets of unreported rows.
  ASSERT_TRUE(test::Eventually([&] { return waiting_sessions() >= 1; }));
  bill_rounds(9, 5);
  std::jthread second_pass([&] { second.ReportOnce(ctx_); });
  ASSERT_TRUE(test::Eventually([&] { return waiting_sessions() >= 2; }));
  bill_rounds(14, 5);
  release.set_value();
  holder.join();
  first_pass.join();
  second_pass.join();
  // Picks up rows that arrived too late for the two passes that were blocked.
  first.ReportOnce(ctx_);
  second.ReportOnce(ctx_);
  ASSERT_EQ(Unreported(), 0);

  std::set<std::string> settled;
  std::map<std::string, int> reports_of_round;
  for (const auto& request : platform_.Requests()) {
    // A report sent again is skipped, as the platform would settle it only once.
    if (!settled.insert(request.json["report_id"].String()).second) continue;
    for (const Json& item : request.json["items"].items()) {
      ++reports_of_round[item["round_id"].String()];
    }
  }
  // 3 rounds at first and then three times 5 make 18.
  EXPECT_EQ(reports_of_round.size(), 18U);
  for (const auto& [round, reports] : reports_of_round) EXPECT_EQ(reports, 1) << "round " << round;
  // The totals have to agree with the items: 18 rows of one token each.
  int64_t settled_tokens = 0;
  for (const int64_t charge : Charges()) settled_tokens += charge;
  EXPECT_EQ(settled_tokens, 18);
}

TEST_F(BillingReporterTest, AHostReportsItsActiveListedGrantsUnderTheirSecrets) {
  // Project 1 signs with its own secret, and 2, which has none, with the host's. 3 is revoked and
  // 5 is not in the list below. "p-4" is active and listed but gets no report either; it is the
  // one id that is not a number.
  const std::vector<model::ProjectGrant> grants = {
      {.project_id = "1", .hmac_secret = "own", .status = "active"},
      {.project_id = "2", .status = "active"},
      {.project_id = "3", .status = "revoked"},
      {.project_id = "p-4", .status = "active"},
      {.project_id = "5", .status = "active"}};
  for (const auto& grant : grants) Bill(1, grant.project_id);
  // The spaces around 2 are deliberate: the entry still has to match project "2".
  config_.billing_report_projects = {"1", " 2 ", "3", "p-4"};
  platform_.Once("/report", http::TextReply(503, "the first one's failure stops no other"));
  const auto targets = HostGrantTargets([&](const Context&) { return grants; }, "host");
  PlatformBillingReporter(config_, db_, clock_, targets).ReportOnce(ctx_);

  const auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_TRUE(IsSignedWith(requests[0], "own"));
  EXPECT_TRUE(IsSignedWith(requests[1], "host"));
  EXPECT_EQ(requests[1].headers.Get("X-Project-ID"), "2");
  // Of five rows only that of project 2 was settled; the report for project 1 was refused and its
  // row stays open.
  EXPECT_EQ(Unreported(), 4);
}

}  // namespace
}  // namespace loom::corvane::platformlink
