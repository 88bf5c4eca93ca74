#include "corvane/agent/runtime/cli/kestrix_runner.h"

#include <future>

#include <gmock/gmock.h>

#include "corvane/agent/runtime/cli/session_logs.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/scoped_env.h"
#include "testing/kestrix/kestrix_stand_in.h"

namespace loom::corvane::agent {
namespace {

using ::testing::ElementsAre, ::testing::EndsWith, ::testing::StartsWith;

class KestrixRunnerTest : public ::testing::Test {
 protected:
  const Context ctx = Context::Background();
  test::TempDir dir;
  const test::ScopedEnv home{"HOME", dir.path()};
  test::ManualClock clock{SystemClock().Now()};
  test::KestrixStandIn kestrix;
  KestrixRunner runner{{.binary_path = kestrix.path(),
                        .work_dir = dir.path(),
                        .extra_args = {"--model", "m"},
                        .confinement = kestrix.confinement()},
                       clock};
};

TEST_F(KestrixRunnerTest, PassesTheGoalAndBatchesTheOutput) {
  kestrix.Next({.output = "a\r\nb\nc", .exit_code = 3, .commands = "echo oops >&2"});
  std::vector<std::string> batches;
  const auto result = runner.Run(ctx, "t", "build $it", [&](auto level, auto text) {
    batches.push_back(fmt::format("{} {}", level, text));
  });

  EXPECT_THAT(kestrix.Call().args, ElementsAre("--auto-run", "-p", "build $it", "--model", "m"));
  EXPECT_THAT(batches,
              ElementsAre(StartsWith("info kestrix started (pid="), "info a\nb\nc", "warn oops"));
  EXPECT_EQ(result.output, "a\nb\nc\n");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(test::ErrorText(result.outcome), "exit status 3");
}

TEST_F(KestrixRunnerTest, KeepsTheTailAndReadsOnPastAnOverlongLine) {
  kestrix.Next({.output = "last", .commands = "seq 90000; head -c 3000000 /dev/zero >&2"});
  const auto result = runner.Run(ctx, "t", "goal");

  EXPECT_OK(result.outcome);
  EXPECT_EQ(result.output.size(), 65536U);
  EXPECT_THAT(result.output, EndsWith("90000\nlast\n"));
  EXPECT_EQ(result.err_output, "[scanner error] line too long\n");
}

TEST_F(KestrixRunnerTest, TheTimeLimitAndStopEndTheWholeTree) {
  kestrix.Always({.hang = true});
  const auto run = [&] { return runner.Run(ctx, "t", "goal"); };

  auto stopped = std::async(run);
  const auto first = kestrix.AwaitHanging(0);
  runner.Stop("t");
  EXPECT_FALSE(stopped.get().timed_out);
  EXPECT_TRUE(test::Eventually([&] { return !first.Alive(); }));

  auto late = std::async(run);
  const auto second = kestrix.AwaitHanging(1);
  clock.Advance(31min);
  EXPECT_EQ(test::ErrorText(late.get().outcome), "kestrix execution timed out");
  EXPECT_TRUE(test::Eventually([&] { return !second.Alive(); }));
}

TEST_F(KestrixRunnerTest, ReportsAMissingProgram) {
  const auto result = KestrixRunner({.binary_path = dir.Path("none")}, clock).Run(ctx, "t", "g");
  EXPECT_THAT(test::ErrorText(result.outcome), StartsWith("start kestrix: "));
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(KestrixRunnerTest, ARoundGetsItsOwnLogAndOnAHostNoOther) {
  const std::string logs = DefaultSessionLogDir();
  const Time started = clock.Now();
  ASSERT_OK(runner.Run(ctx, "t", "goal").outcome);
  const auto detect = [&](std::string_view work_dir, const SessionSnapshot& before,
                          OtherBuckets others) {
    return DetectRoundSessionLog(logs, work_dir, before, started, others);
  };

  const std::string own = detect(dir.path(), {}, OtherBuckets::kPassOver);
  EXPECT_THAT(own, StartsWith(logs + "/" + SessionLogSlug(dir.path()) + "/"));
  EXPECT_EQ(detect("/elsewhere", {}, OtherBuckets::kFallBack), own);
  EXPECT_EQ(detect("/elsewhere", {}, OtherBuckets::kPassOver), "");
  EXPECT_EQ(detect(dir.path(), SnapshotSessionFiles(logs), OtherBuckets::kFallBack), "");
  EXPECT_EQ(SessionLogSlug("/w/项目_1/"), "-w----1");
}

TEST_F(KestrixRunnerTest, ConfinedItLogsWhereTheEngineReadsAndSeesNoneOfTheEngines) {
  const std::string work = dir.Path("work/project");
  dir.Write("work/project/kept", "");
  const std::string secret = dir.Write("engine.yaml", "hmac_secret: hunter2\n");
  const test::ScopedEnv engine_only("ENGINE_ONLY", "engine-value");
  KestrixRunner confined({.binary_path = kestrix.path(),
                          .work_dir = work,
                          .env = {"AGENT_KEY=own-key"},
                          .confinement = kestrix.confinement(),
                          .session_log_dir = DefaultSessionLogDir()},
                         clock);
  kestrix.Next(
      {.commands = fmt::format(
           R"(echo "$AGENT_KEY ${{ENGINE_ONLY-unset}} $HOME" >seen; cat {} >>seen; id -u >>seen)",
           secret)});
  const Time started = clock.Now();
  ASSERT_OK(confined.Run(ctx, "t", "goal").outcome);

  EXPECT_EQ(dir.Read("work/project/seen"), fmt::format("own-key unset {}\n1000\n", work));
  EXPECT_THAT(
      DetectRoundSessionLog(DefaultSessionLogDir(), work, {}, started, OtherBuckets::kPassOver),
      StartsWith(DefaultSessionLogDir() + "/" + SessionLogSlug(work) + "/"));
}

// A build task works in the base of all projects' directories; confined, it sees what the view of
// its project leaves of them.
TEST_F(KestrixRunnerTest, ConfinedInTheBaseARunSeesOnlyWhatItsProjectsViewLeaves) {
  const std::string base = dir.Path("base");
  dir.Write("base/project/first-notes", "first project's notes\n");
  dir.Write("base/project/8/kept", "mine\n");
  std::vector<std::string> asked;
  KestrixRunner confined({.binary_path = kestrix.path(),
                          .work_dir = base,
                          .confinement = kestrix.confinement(),
                          .view_of =
                              [&](std::string_view project) {
                                asked.emplace_back(project);
                                return KestrixView{.hidden = {base + "/project"},
                                                   .shown = {base + "/project/8"}};
                              }},
                         clock);
  kestrix.Next(
      {.commands = "cat project/first-notes project/8/kept >seen; echo new >project/8/made"});
  ASSERT_OK(confined.Run(ctx, "t", "goal", {}, "8").outcome);

  EXPECT_EQ(dir.Read("base/seen"), "mine\n");
  EXPECT_EQ(dir.Read("base/project/8/made"), "new\n");
  EXPECT_THAT(asked, ElementsAre("8"));
}

}  // namespace
}  // namespace loom::corvane::agent
