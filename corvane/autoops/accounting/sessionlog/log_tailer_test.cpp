/*
 * Runs a tailer on a log in a temporary folder and an engine database, mostly by calling Tick
 * directly, and checks history pages, snapshots, dashboard messages and the stored status of the
 * binding. Snapshots keep earlier events, so the expected texts add up from one tick to the next.
 */
#include "corvane/autoops/accounting/sessionlog/log_tailer.h"

#include <filesystem>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "corvane/autoops/accounting/sessionlog/sample_log_test.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/temp_dir.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/engine_database/engine_database.h"
#include "testing/loopback/api_client.h"

namespace loom::corvane::autoops {
namespace {

using testing::ElementsAre;

class LogTailerTest : public testing::Test {
 protected:
  // A running round, which the first tick binds to the log.
  LogTailerTest() {
    // The first row of the new database gets id 1, which with project 7 makes the channel
    // "autoops:7:1" that the tests name.
    MUST(db.Create(ctx, model::AutoOpsRound{.project_id = "7",
                                            .mode = model::RoundMode::kTask,
                                            .status = model::RoundStatus::kRunning,
                                            .engine_type = model::EngineType::kLoop,
                                            .start_time = db.Now() - 1min}));
    tailer.Tick(ctx);
  }

  // The texts that have been published after a tick that found `text` appended.
  std::vector<std::string> Tail(std::string_view text) {
    MUST(os::AppendFile(log, text));
    tailer.Tick(ctx);
    return test::Pluck(tailer.Snapshot("autoops:7:1"), "text");
  }

  // The order of these members matters: the log needs the folder, and the tailer, declared last,
  // needs the database, clock, channels and binder.
  const Context ctx = Context::Background();
  test::ManualClock clock;
  const test::TempDir dir;
  const std::string log = dir.Write("s.jsonl", "");
  const test::EngineDatabase db;
  ws::Channels channels{clock};
  LogBinder binder{db, dir.path(), ""};
  LogTailer tailer{db, clock, channels, binder};
};

TEST_F(LogTailerTest, PagesThroughTheHistoryPastAnOverlongLine) {
  ASSERT_OK(
      os::WriteFile(log, UserLine("a") + "\n" + OverlongLine() + UserLine("b") + UserLine("c")));
  const auto page = MUST(tailer.History(ctx, "7", 1, 1, 1));
  EXPECT_THAT(test::Pluck(page.events, "line_no"), ElementsAre("4"));
  EXPECT_EQ(page.total_lines, 5);
  EXPECT_TRUE(page.has_more);

  // A limit of 0 becomes the highest, 200, so three events do not fill the page.
  const auto all = MUST(tailer.HistoryPage(ctx, "7", 1, 0, 0));
  EXPECT_THAT(test::Pluck(all.events, "text"), ElementsAre("a", "b", "c"));
  EXPECT_FALSE(all.has_more);
  // Round 1 exists, but under project 7; the project has to match too.
  EXPECT_THAT(test::ErrorText(tailer.History(ctx, "8", 1, 0, 0)),
              testing::StartsWith("no binding for round 1: "));
}

TEST_F(LogTailerTest, LosesNoLineThatIsHalfWrittenOrFollowsAnOverlongOne) {
  const std::string b = UserLine("b");
  // The tick stops before the ten characters of "b", which are read again once the rest has been
  // appended.
  EXPECT_THAT(Tail(UserLine("a") + b.substr(0, 10)), ElementsAre("a"));
  // The overlong line ends this pass, so "c" appears only after the next tick, which needs no new
  // text.
  EXPECT_THAT(Tail(b.substr(10) + OverlongLine() + UserLine("c")), ElementsAre("a", "b"));
  EXPECT_THAT(Tail(""), ElementsAre("a", "b", "c"));

  // The new line is shorter than the stored offset, so the tailer starts again at 0. The ring
  // still holds the events of the old content.
  ASSERT_OK(os::WriteFile(log, ""));
  EXPECT_THAT(Tail(UserLine("anew")), ElementsAre("a", "b", "c", "anew"));
}

TEST_F(LogTailerTest, PublishesInBatchesOnceStarted) {
  ws::Hub hub(clock);
  const test::DashboardViewer viewer(hub);
  channels.Subscribe(viewer.client(), "autoops:7:1");
  // One pass takes at most 200 lines, so 220 need two: the first sends four batches of 50, the
  // second one of 20. The ring then keeps the newest 200.
  ASSERT_OK(os::WriteFile(log, Repeat(UserLine("x"), 220)));

  tailer.Start();
  ASSERT_TRUE(
      clock.AdvanceUntil(1s, [&] { return viewer.Events("autoops_log_append").size() == 5; }));
  tailer.Stop();
  std::vector<size_t> sizes;
  for (const Json& event : viewer.Events("autoops_log_append"))
    sizes.push_back(event["data"].size());
  EXPECT_THAT(sizes, ElementsAre(50, 50, 50, 50, 20));
  EXPECT_EQ(tailer.Snapshot("autoops:7:1").size(), 200U);
}

TEST_F(LogTailerTest, MarksAVanishedLogRotatedAsSoonAsThatCanBeStored) {
  const auto status = [&] { return MUST(db.From<model::TaskLogBinding>(ctx).First()).status; };
  // Lets the active row be read but makes the change to "rotated" fail, so the binding has to be
  // remembered for the next tick.
  MUST(
      db.Exec(ctx, "ALTER TABLE task_log_bindings ADD CONSTRAINT stuck CHECK (status = 'active')"));
  ASSERT_OK(os::Remove(log));
  tailer.Tick(ctx);
  EXPECT_EQ(status(), "active");

  MUST(db.Exec(ctx, "ALTER TABLE task_log_bindings DROP CONSTRAINT stuck"));
  // The remembered binding is only marked, not read, so the new file at the same path publishes
  // nothing.
  EXPECT_THAT(Tail(UserLine("another file")), testing::IsEmpty());
  EXPECT_EQ(status(), "rotated");
}

// A program of the project puts a link in the place of a round's log, or of a folder on its way:
// to another bucket's log, to another bucket, or to itself. Neither the history nor the tail shows
// a line of another bucket, and the binding answers as for a log that cannot be opened.
TEST_F(LogTailerTest, ShowsNothingThroughALinkInThePlaceOfALog) {
  namespace fs = std::filesystem;
  dir.Write("theirs/s.jsonl", UserLine("theirs"));
  fs::create_symlink("theirs/s.jsonl", dir.Path("linked.jsonl"));
  fs::create_directory_symlink("theirs", dir.Path("b"));
  fs::create_symlink("loop.jsonl", dir.Path("loop.jsonl"));
  // Round 1 belongs to the fixture, so the bindings made here start at 2.
  uint64_t round = 1;
  for (const char* log : {"linked.jsonl", "b/s.jsonl", "loop.jsonl"}) {
    SCOPED_TRACE(log);
    ++round;
    // Stored directly, without the binder, so that the tailer itself has to open the linked path.
    MUST(db.Create(ctx, model::TaskLogBinding{.project_id = "7",
                                              .round_id = round,
                                              .source_path = dir.Path(log),
                                              .status = model::LogBindingStatus::kActive}));
    EXPECT_THAT(test::ErrorText(tailer.History(ctx, "7", round, 0, 0)),
                testing::HasSubstr("is a link or lies below one"));
    tailer.Tick(ctx);
    EXPECT_THAT(tailer.Snapshot(RoundChannel("7", round)), testing::IsEmpty());
    // The refusal is not the error of a missing file, so the binding is not marked rotated.
    EXPECT_EQ(MUST(db.From<model::TaskLogBinding>(ctx).Where("round_id = ?", round).First()).status,
              model::LogBindingStatus::kActive);
  }
}

}  // namespace
}  // namespace loom::corvane::autoops
