/*
 * Runs the binder against a real engine database and a temporary tree of empty log files. What
 * decides a case is a file's bucket, its modification time against the round's start a minute ago,
 * and whether a round owns it. The results are read back as "name status" strings in the order of
 * the rows' ids.
 */
#include "corvane/autoops/accounting/sessionlog/log_binder.h"

#include <filesystem>

#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::autoops {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class LogBinderTest : public testing::Test {
 protected:
  // A round that began a minute ago.
  RoundRef AddRound(std::string log_path = {}) {
    model::AutoOpsRound round{
        .project_id = "7", .start_time = db.Now() - 1min, .log_path = log_path};
    MUST(db.Create(ctx, round));
    return {"7", round.id, "t1"};
  }
  std::string AddLog(std::string_view name, Duration age,
                     std::string_view work_dir = "/w/project") {
    return AddLogIn(agent::SessionLogSlug(work_dir), name, age);
  }
  std::string AddLogIn(std::string_view bucket, std::string_view name, Duration age) {
    auto path = logs.Write(fmt::format("{}/{}", bucket, name), "");
    // Backdates the file, since the binder goes by the modification time alone; the content stays
    // empty as it is never read here.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    return path;
  }
  std::vector<std::string> Bindings(const RoundRef& round) {
    return MUST(db.From<model::TaskLogBinding>(ctx)
                    .Where("round_id = ?", round.round_id)
                    .Order("id")
                    .Pluck<std::string>("file_name || ' ' || status"));
  }

  const Context ctx = Context::Background();
  const test::TempDir logs;
  const test::EngineDatabase db;
  LogBinder binder{db, logs.path(), "/w"};
};

// Of eight logs, "before" is older than the round, "owned" is named by another round, and three
// lie in buckets that are not project 7's, though they are newer. That leaves the logs aged 30, 35
// and 40 seconds, which the rounds take in this order, as each binding makes its log owned. The
// fourth round finds none and still succeeds.
TEST_F(LogBinderTest, FallsBackToTheNewestUnownedLogOfTheProjectAndTheRound) {
  AddLog("before.jsonl", 2min);
  AddLog("older.jsonl", 40s, "/w");
  AddLogIn(agent::BuildTaskSessionBucket("/w", "7"), "built.jsonl", 35s);
  AddLog("newer.jsonl", 30s);
  AddLogIn(agent::BuildTaskSessionBucket("/w", ""), "built-for-none.jsonl", 25s);
  // This round exists only to name the log in its log_path, which makes it owned without a binding
  // row.
  AddRound(AddLog("owned.jsonl", 20s));
  AddLog("foreign.jsonl", 10s, "/w/project/8");
  AddLogIn(agent::BuildTaskSessionBucket("/w", "8"), "built-by-8.jsonl", 5s);

  const std::vector rounds{AddRound(), AddRound(), AddRound(), AddRound()};
  for (const RoundRef& round : rounds) ASSERT_OK(binder.BindRoundLog(ctx, round, ""));
  EXPECT_THAT(Bindings(rounds[0]), ElementsAre("newer.jsonl closed"));
  EXPECT_THAT(Bindings(rounds[1]), ElementsAre("built.jsonl closed"));
  EXPECT_THAT(Bindings(rounds[2]), ElementsAre("older.jsonl closed"));
  EXPECT_THAT(Bindings(rounds[3]), IsEmpty());
}

TEST_F(LogBinderTest, BindsEarlyOnceAndClosesWhenTheLogIsNamed) {
  const RoundRef round = AddRound();
  EXPECT_TRUE(IsNoSessionLog(binder.EnsureRunningRoundBinding(ctx, round).error()));

  const auto log = AddLog("a.jsonl", 5s);
  ASSERT_OK(binder.EnsureRunningRoundBinding(ctx, round));
  // Newer than the bound log, yet ignored: the round has a row already, so nothing is scanned.
  AddLog("b.jsonl", 1s);
  ASSERT_OK(binder.EnsureRunningRoundBinding(ctx, round));
  EXPECT_THAT(Bindings(round), ElementsAre("a.jsonl active"));

  // Names the log that is already bound, so the one row is closed and no second one appears.
  ASSERT_OK(binder.BindRoundLog(ctx, round, log));
  EXPECT_THAT(Bindings(round), ElementsAre("a.jsonl closed"));
}

}  // namespace
}  // namespace loom::corvane::autoops
