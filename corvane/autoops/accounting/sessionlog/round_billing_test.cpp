#include "corvane/autoops/accounting/sessionlog/round_billing.h"

#include <filesystem>
#include <future>
#include <thread>

#include "base/core/text.h"
#include "base/os/file.h"
#include "corvane/autoops/accounting/sessionlog/sample_log_test.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"
#include "testing/engine_database/engine_database.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::autoops {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Runs `statement` in a transaction of its own, and holds what it locks until Release.
class LockHolder {
 public:
  LockHolder(const db::Database& db, std::string statement)
      : thread_([this, &db, statement = std::move(statement)] {
          const Context ctx = Context::Background();
          std::ignore = db.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
            TRY(tx.Exec(ctx, statement));
            locked_.set_value();
            release_.get_future().wait();
            return {};
          });
        }) {
    locked_.get_future().wait();
  }
  ~LockHolder() { Release(); }

  void Release() {
    if (std::exchange(released_, true)) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> locked_;
  std::promise<void> release_;
  bool released_ = false;
  std::jthread thread_;
};

class RoundBillingTest : public testing::Test {
 protected:
  Result<void> Bill(uint64_t round, const LoopRoundTraces& traces) {
    return rounds.RecordLoopRoundUsage(ctx, {"7", "t1", "dev", round}, traces);
  }
  auto Bills() const { return db.From<model::TokenBillingRecord>(ctx).Order("id"); }
  int64_t DistinctRefs() const {
    return MUST(Bills().Aggregate<int64_t>("COUNT(DISTINCT log_ref)"));
  }
  int64_t Unbilled() const { return MUST(db.From<model::UnbilledRound>(ctx).Count()); }
  // A round of project 7, in the given state.
  uint64_t AddRound(std::string_view status) {
    model::AutoOpsRound round{.project_id = "7", .round_no = 1, .status = std::string(status)};
    MUST(db.Create(ctx, round));
    return round.id;
  }
  // As Rows gives it.
  static std::string Row(std::string_view ref, uint64_t round, std::string_view tokens) {
    return fmt::format("{} {} {}", ref, round, tokens);
  }
  // "<log reference> <round> <input>/<output>/<cache read>"
  std::vector<std::string> Rows() const {
    return MUST(
        Bills().Pluck<std::string>("format('%s %s %s/%s/%s', log_ref, round_id, "
                                   "input_tokens, output_tokens, cache_read_tokens)"));
  }

  const Context ctx = Context::Background();
  const test::TempDir dir;
  const test::EngineDatabase db;
  Billing billing{db, SystemClock()};
  RoundBilling rounds{db, billing, dir.path()};
};

TEST_F(RoundBillingTest, BillsEveryLineOnceAcrossRounds) {
  const auto log =
      dir.Write("s.jsonl", UserLine("做") + UsageLine({1000, 500, 30'000, 2000}) + "\nnot json\n" +
                               UsageLine({5, 1}) + "\n\n" + UsageLine({}) + UsageLine({9, 1}));
  ASSERT_OK(Bill(1, {log}));
  ASSERT_OK(os::AppendFile(log, UsageLine({10, 1}) + UsageLine({11, 1})));
  ASSERT_OK(Bill(2, {log}));
  ASSERT_OK(os::AppendFile(log, UsageLine({12, -1})));
  ASSERT_OK(Bill(3, {log}));

  EXPECT_THAT(Rows(),
              ElementsAre("s.jsonl:2 1 3000/500/30000", "s.jsonl:5 1 5/1/0", "s.jsonl:9 1 9/1/0",
                          "s.jsonl:10 2 10/1/0", "s.jsonl:11 2 11/1/0"));
  EXPECT_EQ(billing.negative_usage_refusals(), 1);
}

TEST_F(RoundBillingTest, ReadsOnAfterAnOverlongLineAndAfterTheRoundWasCancelled) {
  const test::LogCapture logs;
  const auto log = dir.Write("s.jsonl", UsageLine({1, 1}) + OverlongLine() + UsageLine({3, 1}));
  ASSERT_OK(rounds.RecordLoopRoundUsage(ctx.WithTimeout(0s), {"7", "", "", 1}, {log}));
  EXPECT_THAT(Rows(), ElementsAre("s.jsonl:1 1 1/1/0", "s.jsonl:3 1 3/1/0"));
  EXPECT_TRUE(logs.Find("scan kestrix session log failed (partial)"));
}

// A long log is billed in chunks, each written with how far it got: a failure keeps the chunks
// written before it, and the next try reads on from there, also past lines without usage.
TEST_F(RoundBillingTest, BillsALongLogInChunksAndGoesOnFromTheLastOneWritten) {
  const auto log = dir.Write("s.jsonl", Repeat(UsageLine({1, 1}), 1200) +
                                            Repeat(UserLine("做"), 25'000) + UsageLine({2, 1}));
  const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
  ASSERT_OK(rounds.ExpectRound(ctx, payer, {}));
  MUST(db.Exec(ctx,
               "ALTER TABLE token_billing_records ADD CONSTRAINT late_failure "
               "CHECK (log_ref <> 's.jsonl:1100')"));
  EXPECT_THAT(test::ErrorText(rounds.RecordLoopRoundUsage(ctx, payer, {log})),
              testing::StartsWith("record loop usage from jsonl"));
  EXPECT_EQ(MUST(Bills().Count()), 1000);
  EXPECT_EQ(Unbilled(), 1);

  // Were the log read again from its start, these two would be billed again.
  MUST(Bills()
           .Where("log_ref IN ?", std::vector<std::string>{"s.jsonl:1", "s.jsonl:1000"})
           .Delete());
  MUST(db.Exec(ctx, "ALTER TABLE token_billing_records DROP CONSTRAINT late_failure"));
  rounds.BillOutstanding(ctx, "7");
  EXPECT_EQ(MUST(Bills().Count()), 1199);
  EXPECT_EQ(DistinctRefs(), 1199);
  EXPECT_THAT(MUST(Bills().Where("input_tokens = 2").Pluck<std::string>("log_ref")),
              ElementsAre("s.jsonl:26201"));
  EXPECT_EQ(Unbilled(), 0);
  EXPECT_EQ(MUST(db.From<model::RoundLogCursor>(ctx).Count()), 0);
}

// A log of which a first try billed a part is then made one that cannot be opened, a folder in its
// place: the round keeps what was billed of it, as of a partly readable log, and no estimate of the
// whole round is added to it.
TEST_F(RoundBillingTest, AddsNoEstimateToWhatWasBilledOfALogThatNoLongerOpens) {
  namespace fs = std::filesystem;
  const auto log = dir.Write("s.jsonl", Repeat(UsageLine({1, 1}), 1200));
  const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
  ASSERT_OK(rounds.ExpectRound(ctx, payer, {}));
  MUST(db.Exec(ctx,
               "ALTER TABLE token_billing_records ADD CONSTRAINT late_failure "
               "CHECK (log_ref <> 's.jsonl:1100')"));
  const auto traces = LoopRoundTraces::Of(log, "a prompt to estimate from", "and its output");
  EXPECT_FALSE(rounds.RecordLoopRoundUsage(ctx, payer, traces));
  EXPECT_EQ(MUST(Bills().Count()), 1000);

  fs::remove(log);
  fs::create_directory(log);
  rounds.BillOutstanding(ctx, "7");
  EXPECT_EQ(MUST(Bills().Count()), 1000);
  EXPECT_EQ(MUST(Bills().Where("log_ref NOT LIKE 's.jsonl:%'").Count()), 0);
  EXPECT_EQ(Unbilled(), 0);
}

// Another biller of the round, such as the engine's pass over what earlier rounds left beside the
// project's own next round, bills the rest of the log and forgets the round while this one is
// between two chunks, having read only lines without usage: this one adds no estimate to it.
TEST_F(RoundBillingTest, AddsNothingToARoundThatAnotherBillerBilledMeanwhile) {
  const auto log = dir.Write("s.jsonl", Repeat(UserLine("做"), 20'000) + UsageLine({4, 1}));
  const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
  ASSERT_OK(rounds.ExpectRound(ctx, payer, {}));
  // The other biller, as the first chunk commits: it bills the log's one usage line and forgets
  // the round with its cursor.
  MUST(db.Exec(ctx, R"(CREATE FUNCTION bill_elsewhere() RETURNS trigger AS $$
    BEGIN
      INSERT INTO token_billing_records (project_id, round_id, log_ref, input_tokens)
        VALUES ('7', NEW.round_id, 's.jsonl:20001', 4);
      DELETE FROM round_log_cursors WHERE id = NEW.id;
      DELETE FROM unbilled_rounds WHERE round_id = NEW.round_id;
      RETURN NULL;
    END $$ LANGUAGE plpgsql)"));
  MUST(db.Exec(ctx,
               "CREATE TRIGGER bill_elsewhere AFTER INSERT ON round_log_cursors "
               "FOR EACH ROW EXECUTE FUNCTION bill_elsewhere()"));
  ASSERT_OK(rounds.RecordLoopRoundUsage(
      ctx, payer, LoopRoundTraces::Of(log, "a prompt to estimate from", "and its output")));
  EXPECT_THAT(MUST(Bills().Pluck<std::string>("log_ref")), ElementsAre("s.jsonl:20001"));
}

// A program of the project goes on writing the last line of a log while its round is billed, here
// just as a chunk of 20,000 lines ends with it. Billing stops at that line: what is added to it is
// not read as a line of its own, which would move the numbers of the lines after it, and a later
// round that reads the log bills each of them once, under its own number.
TEST_F(RoundBillingTest, StopsAtALineStillBeingWrittenAndBillsItOnceWhenRead) {
  const std::string usage = UsageLine({5, 1});
  const auto log = dir.Write("s.jsonl", Repeat(UserLine("做"), 19'999) + usage.substr(0, 20));
  const uint64_t first = AddRound("failed");
  std::future<Result<void>> billed;
  {
    // Holds the chunk's commit, after its lines were read.
    const LockHolder cursors_held(db, "LOCK TABLE round_log_cursors IN SHARE MODE");
    billed = std::async(std::launch::async, [&] { return Bill(first, {log}); });
    ASSERT_TRUE(test::Eventually([&] {
      return MUST(db.ScanOne<int64_t>(
                 ctx,
                 "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                 "wait_event_type = 'Lock'")) > 0;
    }));
    ASSERT_OK(os::AppendFile(log, usage.substr(20) + UsageLine({6, 1})));
  }
  ASSERT_OK(billed.get());
  const uint64_t second = AddRound("failed");
  ASSERT_OK(Bill(second, {log}));
  EXPECT_THAT(Rows(), ElementsAre(Row(fmt::format("unmetered:round:{}", first), first, "0/0/0"),
                                  Row("s.jsonl:20000", second, "5/1/0"),
                                  Row("s.jsonl:20001", second, "6/1/0")));
}

// The engine stops while a round's log waits to be billed: billing ends at once, and a later start
// bills the round.
TEST_F(RoundBillingTest, EndsAtAStopAndLeavesTheRestToALaterStart) {
  const auto log = dir.Write("s.jsonl", Repeat(UsageLine({1, 1}), 700));
  const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
  ASSERT_OK(rounds.ExpectRound(ctx, payer, {}));
  // As the billers of project 7 take it.
  LockHolder bills_held(db, "SELECT pg_advisory_xact_lock(hashtextextended('round_billing:7', 0))");
  auto billed = std::async(std::launch::async,
                           [&] { return rounds.RecordLoopRoundUsage(ctx, payer, {log}); });
  EXPECT_EQ(billed.wait_for(200ms), std::future_status::timeout);
  rounds.Stop();
  ASSERT_EQ(billed.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(billed.get());
  bills_held.Release();
  rounds.BillOutstanding(ctx, "7");
  EXPECT_THAT(Rows(), IsEmpty());

  RoundBilling(db, billing, dir.path()).BillOutstanding(ctx, "7");
  EXPECT_EQ(MUST(Bills().Where("round_id = ?", payer.round_id).Count()), 700);
  EXPECT_EQ(Unbilled(), 0);
}

// The database goes away while the round's lines are being written, and a later pass writes them.
TEST_F(RoundBillingTest, BillsWhatADatabaseRestartCutShortOnceItIsBack) {
  const auto log = dir.Write("s.jsonl", Repeat(UsageLine({1, 1}), 600));
  ASSERT_OK(Bill(100, {log}));
  ASSERT_OK(os::AppendFile(log, Repeat(UsageLine({1, 1}), 600)));
  const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
  ASSERT_OK(rounds.ExpectRound(ctx, payer, {}));

  LockHolder writes_held(db, "LOCK TABLE token_billing_records IN SHARE MODE");
  auto billed = std::async(std::launch::async,
                           [&] { return rounds.RecordLoopRoundUsage(ctx, payer, {log}); });
  // Other tests share the server, so only the sessions of this database count.
  constexpr auto kWaiting =
      "FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";
  ASSERT_TRUE(test::Eventually([&] {
    return MUST(db.ScanOne<int64_t>(ctx, fmt::format("SELECT COUNT(*) {}", kWaiting))) > 0;
  }));
  // The writer dies first, so that it cannot commit once the lock is gone.
  MUST(db.Exec(ctx, fmt::format("SELECT pg_terminate_backend(pid, 10000) {}", kWaiting)));
  db.TakeDown();
  writes_held.Release();
  db.BringUp();
  EXPECT_THAT(test::ErrorText(billed.get()), testing::StartsWith("record loop usage from jsonl"));
  EXPECT_EQ(MUST(Bills().Count()), 600);

  rounds.BillOutstanding(ctx, "8");
  EXPECT_EQ(Unbilled(), 1);
  rounds.BillOutstanding(ctx, "7");
  rounds.BillOutstanding(ctx, "");
  EXPECT_EQ(MUST(Bills().Count()), 1200);
  EXPECT_EQ(DistinctRefs(), 1200);
  EXPECT_EQ(MUST(Bills().Where("round_id = ?", payer.round_id).Count()), 600);
  EXPECT_EQ(Unbilled(), 0);
}

// What must follow a round's bills is done with forgetting the round: where it fails, the round is
// kept, and the next try does it, and bills nothing twice.
TEST_F(RoundBillingTest, WhatFollowsTheBillsOfARoundIsDoneOnceTheyAreAllWritten) {
  const auto log = dir.Write("s.jsonl", Repeat(UsageLine({2, 1}), 3));
  std::vector<std::pair<uint64_t, int64_t>> seen;  // The round, and the bills it had by then.
  bool refuse = true;
  RoundBilling following(
      db, billing, dir.path(), [&](const db::Database& tx, const Context& in, uint64_t round) {
        seen.emplace_back(
            round,
            MUST(tx.From<model::TokenBillingRecord>(in).Where("round_id = ?", round).Count()));
        return std::exchange(refuse, false) ? Result<void>(Error("refused")) : Result<void>();
      });
  const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
  ASSERT_OK(following.ExpectRound(ctx, payer, {}));
  ASSERT_OK(following.RecordLoopRoundUsage(ctx, payer, {log}));
  EXPECT_EQ(Unbilled(), 1);

  following.BillOutstanding(ctx, "7");
  following.BillOutstanding(ctx, "7");
  EXPECT_THAT(seen, ElementsAre(std::pair(payer.round_id, 3), std::pair(payer.round_id, 3)));
  EXPECT_EQ(MUST(Bills().Count()), 3);
  EXPECT_EQ(Unbilled(), 0);
}

// A crash leaves the round running and its log bound; once the round is closed, its log is billed.
TEST_F(RoundBillingTest, BillsTheBoundLogsOfARoundThatACrashInterrupted) {
  const auto log = dir.Write("s.jsonl", Repeat(UsageLine({2, 1}), 3));
  const llm::Payer crashed{"7", "t1", "dev", AddRound("running")};
  const llm::Payer without_log{"7", "t2", "dev", AddRound("failed")};
  ASSERT_OK(rounds.ExpectRound(ctx, crashed, {}));
  ASSERT_OK(rounds.ExpectRound(ctx, without_log, {}));
  for (const std::string& path : {log, log}) {
    MUST(db.Create(ctx, model::TaskLogBinding{
                            .project_id = "7", .round_id = crashed.round_id, .source_path = path}));
  }
  rounds.BillOutstanding(ctx, "7");
  EXPECT_THAT(Rows(), ElementsAre(fmt::format("unmetered:round:{} {} 0/0/0", without_log.round_id,
                                              without_log.round_id)));

  // Its record still says that it runs, but its caller knows that it has ended.
  rounds.BillOutstanding(ctx, "8", {crashed.round_id});
  EXPECT_EQ(Unbilled(), 1);
  rounds.BillOutstanding(ctx, "7", {crashed.round_id});
  rounds.BillOutstanding(ctx, "7", {crashed.round_id});
  EXPECT_EQ(MUST(Bills().Where("round_id = ?", crashed.round_id).Sum<int64_t>("input_tokens")), 6);
  EXPECT_EQ(DistinctRefs(), 4);
  EXPECT_EQ(Unbilled(), 0);
}

// A round that did not end, whatever stopped it, is billed from the logs that changed in its bucket
// since it started, also where nothing bound them, and as unmetered only where they hold no usage.
TEST_F(RoundBillingTest, BillsARoundThatNeverEndedFromTheLogsOfItsPlace) {
  dir.Write("b1/a.jsonl", Repeat(UsageLine({2, 1}), 3));
  dir.Write("b1/talk.jsonl", UserLine("做"));
  dir.Write("b2/other.jsonl", UsageLine({5, 1}));
  ASSERT_OK(Bill(100, {dir.Write("b3/billed.jsonl", UsageLine({7, 1}))}));
  const Time now = SystemClock().Now();
  const auto expect = [&](std::string_view bucket, Duration started_ago) {
    const llm::Payer payer{"7", "t1", "dev", AddRound("running")};
    MUST(rounds.ExpectRound(ctx, payer, {dir.path(), std::string(bucket), now - started_ago}));
    return payer.round_id;
  };
  const uint64_t logged = expect("b1", 1min);
  const uint64_t started_later = expect("b1", -1min);
  const uint64_t never_made = expect("b4", 1min);
  const uint64_t billed_before = expect("b3", 1min);
  const uint64_t unlistable = expect("b1/a.jsonl", 1min);
  // Run again while its earlier run, which ended, is not billed yet: both runs' logs are.
  const uint64_t run_again = expect("b5", 2min);
  MUST(db.From<model::UnbilledRound>(ctx)
           .Where("round_id = ?", run_again)
           .Update(
               {{"ended", true}, {"session_log", dir.Write("b5/first.jsonl", UsageLine({3, 1}))}}));
  MUST(rounds.ExpectRound(ctx, {"7", "t1", "dev", run_again}, {dir.path(), "b6", now - 1min}));
  dir.Write("b6/second.jsonl", UsageLine({4, 1}));
  EXPECT_FALSE(rounds.ExpectRound(ctx, {"7", "t1", "dev", 0}, {dir.path(), "b1", now}));

  // Not while they run.
  rounds.BillOutstanding(ctx, "7");
  EXPECT_THAT(Rows(), ElementsAre("billed.jsonl:1 100 7/1/0"));
  MUST(db.From<model::AutoOpsRound>(ctx)
           .Where("status = ?", "running")
           .Update({{"status", "failed"}}));
  rounds.BillOutstanding(ctx, "7");
  rounds.BillOutstanding(ctx, "7");
  EXPECT_THAT(
      Rows(),
      testing::UnorderedElementsAre(
          Row("billed.jsonl:1", 100, "7/1/0"), Row("a.jsonl:1", logged, "2/1/0"),
          Row("a.jsonl:2", logged, "2/1/0"), Row("a.jsonl:3", logged, "2/1/0"),
          Row(fmt::format("unmetered:round:{}", started_later), started_later, "0/0/0"),
          Row(fmt::format("unmetered:round:{}", never_made), never_made, "0/0/0"),
          Row("first.jsonl:1", run_again, "3/1/0"), Row("second.jsonl:1", run_again, "4/1/0")));
  EXPECT_THAT(MUST(db.From<model::UnbilledRound>(ctx).Pluck<uint64_t>("round_id")),
              ElementsAre(unlistable));
  EXPECT_EQ(MUST(Bills().Where("round_id = ?", billed_before).Count()), 0);
}

TEST_F(RoundBillingTest, FallsBackToAnEstimateAndThenToATrace) {
  for (int repeat = 0; repeat < 2; ++repeat) {
    ASSERT_OK(Bill(1, LoopRoundTraces::Of("/gone/a.jsonl", "abcd", "")));
    ASSERT_OK(Bill(2, LoopRoundTraces::Of("", "", "abcd")));
    ASSERT_OK(Bill(3, {}));
    ASSERT_OK(Bill(0, {}));
    ASSERT_OK(
        Bill(4, LoopRoundTraces::Of(dir.Write("negative.jsonl", UsageLine({-1, 1})), "abcd", "")));
    ASSERT_OK(Bill(5, LoopRoundTraces::Of(dir.Write("zero.jsonl", UsageLine({})), "abcd", "")));
  }
  EXPECT_THAT(Rows(), ElementsAre("est:loop:1:a.jsonl 1 1/0/0", "est:round:2 2 0/1/0",
                                  "unmetered:round:3 3 0/0/0", "unmetered:round:0:t1 0 0/0/0",
                                  "unmetered:round:4 4 0/0/0"));
  EXPECT_EQ(MUST(Bills().Where("log_ref LIKE 'unmetered:%'").Sum("cost")), 0);
}

TEST_F(RoundBillingTest, TakesCachedTokensOutOfAnAgentRoundsInput) {
  const auto bill = [&](uint64_t round, TokenCounts tokens) {
    return rounds.RecordAgentRoundUsage(ctx, {"7", "t1", "dev", round}, tokens);
  };
  ASSERT_OK(bill(1, {1000, 5, 1500}));
  ASSERT_OK(bill(2, {1000, 5, 300}));
  ASSERT_OK(bill(2, {1000, 5, 300}));
  ASSERT_OK(bill(3, {0, 0, 300}));
  EXPECT_TRUE(bill(4, {1000, -5}).error().Is(kErrNegativeTokenUsage));
  EXPECT_THAT(Rows(), ElementsAre("round:1 1 0/5/1000", "round:2 2 700/5/300"));
}

// A program of the project leaves links beside the round's log in its bucket, also one to itself
// and one to another bucket's log: the round is billed from its own log, once, and forgotten.
TEST_F(RoundBillingTest, BillsARoundThatNeverEndedFromItsOwnLogAloneWhereLinksLieBesideIt) {
  dir.Write("b1/a.jsonl", Repeat(UsageLine({2, 1}), 3));
  dir.Write("b2/theirs.jsonl", UsageLine({5, 1}));
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"0.jsonl", "0.jsonl"}, {"in.jsonl", "a.jsonl"}, {"out.jsonl", "../b2/theirs.jsonl"}}) {
    std::filesystem::create_symlink(target, dir.Path("b1/" + link));
  }
  const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
  MUST(rounds.ExpectRound(ctx, payer, {dir.path(), "b1", SystemClock().Now() - 1min}));
  rounds.BillOutstanding(ctx, "7");
  EXPECT_THAT(Rows(), ElementsAre("a.jsonl:1 1 2/1/0", "a.jsonl:2 1 2/1/0", "a.jsonl:3 1 2/1/0"));
  EXPECT_EQ(Unbilled(), 0);
}

// Once the engine knows a round's logs, a program of the project puts links in their places: to
// another bucket's log, to a folder of another bucket in place of a folder on the way, and to
// itself. None is read: nothing of the other bucket is billed, and the rounds are billed once, from
// what is left or as estimated or unmetered, and forgotten.
TEST_F(RoundBillingTest, ReadsNoLogThatALinkTookThePlaceOf) {
  namespace fs = std::filesystem;
  dir.Write("b1/a.jsonl", Repeat(UsageLine({2, 1}), 2));
  dir.Write("b2/theirs.jsonl", Repeat(UsageLine({5, 1}), 2));
  dir.Write("b2/sub/theirs.jsonl", UsageLine({6, 1}));
  fs::create_symlink("../b2/theirs.jsonl", dir.Path("b1/out.jsonl"));
  fs::create_symlink("loop.jsonl", dir.Path("b1/loop.jsonl"));
  fs::create_directory_symlink("../b2/sub", dir.Path("b1/sub"));
  const std::vector<std::string> links = {dir.Path("b1/out.jsonl"), dir.Path("b1/loop.jsonl"),
                                          dir.Path("b1/sub/theirs.jsonl")};
  const auto unended = [&](std::string_view bucket, const std::vector<std::string>& bound) {
    const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
    MUST(rounds.ExpectRound(ctx, payer, {dir.path(), std::string(bucket), SystemClock().Now()}));
    for (const std::string& path : bound) {
      MUST(db.Create(ctx, model::TaskLogBinding{
                              .project_id = "7", .round_id = payer.round_id, .source_path = path}));
    }
    return payer.round_id;
  };
  std::vector<std::string> with_own = links;
  with_own.push_back(dir.Path("b1/a.jsonl"));
  const uint64_t beside_its_own = unended("b3", with_own);
  const uint64_t only_links = unended("b3", links);
  // An earlier run ended with its log found, which is a link by now.
  const uint64_t ended_before = unended("b3", {});
  MUST(db.From<model::UnbilledRound>(ctx)
           .Where("round_id = ?", ended_before)
           .Update({{"ended", true}, {"session_log", dir.Path("b1/out.jsonl")}}));
  for (const std::string& path : links) ASSERT_OK(Bill(100, {path}));

  rounds.BillOutstanding(ctx, "7");
  EXPECT_THAT(
      Rows(),
      testing::UnorderedElementsAre(
          Row("unmetered:round:100", 100, "0/0/0"), Row("a.jsonl:1", beside_its_own, "2/1/0"),
          Row("a.jsonl:2", beside_its_own, "2/1/0"),
          Row(fmt::format("unmetered:round:{}", only_links), only_links, "0/0/0"),
          Row(fmt::format("unmetered:round:{}", ended_before), ended_before, "0/0/0")));
  EXPECT_EQ(Unbilled(), 0);
}

// Another engine on the same database keeps its agent's logs in a projects directory of its own:
// its rounds are left for it to bill, not forgotten as unmetered by one that cannot read them.
TEST_F(RoundBillingTest, LeavesTheRoundsOfAnotherEnginesProjectsDirectoryToIt) {
  const test::TempDir theirs;
  theirs.Write("b1/a.jsonl", Repeat(UsageLine({2, 1}), 2));
  const llm::Payer payer{"7", "t1", "dev", AddRound("failed")};
  MUST(rounds.ExpectRound(ctx, payer, {theirs.path(), "b1", SystemClock().Now() - 1min}));
  rounds.BillOutstanding(ctx, "7");
  rounds.BillOutstanding(ctx, "");
  EXPECT_THAT(Rows(), IsEmpty());
  EXPECT_EQ(Unbilled(), 1);

  RoundBilling(db, billing, theirs.path()).BillOutstanding(ctx, "");
  EXPECT_THAT(Rows(), ElementsAre("a.jsonl:1 1 2/1/0", "a.jsonl:2 1 2/1/0"));
  EXPECT_EQ(Unbilled(), 0);
}

}  // namespace
}  // namespace loom::corvane::autoops
