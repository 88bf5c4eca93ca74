#include "corvane/agent/runtime/cli/kestrix_runner.h"

#include <sys/stat.h>

#include <future>
#include <map>
#include <set>

#include <gmock/gmock.h>

#include "base/confine/confinement.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/scoped_env.h"
#include "testing/kestrix/kestrix_stand_in.h"

namespace loom::corvane::agent {
namespace {

using ::testing::ElementsAre, ::testing::EndsWith, ::testing::HasSubstr, ::testing::Not,
    ::testing::StartsWith;

class KestrixRunnerTest : public ::testing::Test {
 protected:
  const Context ctx = Context::Background();
  test::TempDir dir;
  const test::ScopedEnv home{"HOME", dir.path()};
  // Starts at the real time, because session logs carry the file system's times and
  // DetectRoundSessionLog drops those older than a start taken from this clock.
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
  // The clock stands still, so kBatchInterval never passes and AddLine holds the lines back until
  // Finish delivers them as one batch for each stream.
  EXPECT_THAT(batches,
              ElementsAre(StartsWith("info kestrix started (pid="), "info a\nb\nc", "warn oops"));
  EXPECT_EQ(result.output, "a\nb\nc\n");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(test::ErrorText(result.outcome), "exit status 3; its error output ends: oops");
}

// A child that fails says why in its error's last lines, within a bound, whatever it wrote before.
TEST_F(KestrixRunnerTest, AFailedRunEndsWithTheLastLinesOfItsErrorOutput) {
  kestrix.Next({.exit_code = 1,
                .commands = "seq 1 40 | sed 's/^/early /' >&2; echo >&2; "
                            "echo 'bwrap: Can'\\''t find source path: Permission denied' >&2"});
  const auto result = runner.Run(ctx, "t", "goal");

  const std::string text = test::ErrorText(result.outcome);
  // Twelve lines are quoted: early 30 to early 40 are eleven, and the message is the twelfth. The
  // blank line between them is left out and does not count.
  EXPECT_THAT(text, StartsWith("exit status 1; its error output ends: early 30\nearly 31\n"));
  EXPECT_THAT(text, EndsWith("early 40\nbwrap: Can't find source path: Permission denied"));
  EXPECT_THAT(text, Not(HasSubstr("early 29")));
}

TEST_F(KestrixRunnerTest, KeepsTheTailAndReadsOnPastAnOverlongLine) {
  // `seq 90000` writes 528,894 bytes, so AddLine, which trims above 128 KiB, cuts the tail several
  // times. The 3,000,000 zero bytes hold no line feed and pass kMaxLineBytes, 1,048,576.
  kestrix.Next({.output = "last", .commands = "seq 90000; head -c 3000000 /dev/zero >&2"});
  const auto result = runner.Run(ctx, "t", "goal");

  // The child can only end well if its error output is still read after the line was given up;
  // otherwise `head` would block on a full pipe.
  EXPECT_OK(result.outcome);
  EXPECT_EQ(result.output.size(), 65536U);
  EXPECT_THAT(result.output, EndsWith("90000\nlast\n"));
  EXPECT_EQ(result.err_output, "[scanner error] line too long\n");
}

TEST_F(KestrixRunnerTest, TheTimeLimitAndStopEndTheWholeTree) {
  kestrix.Always({.hang = true});
  const auto run = [&] { return runner.Run(ctx, "t", "goal"); };

  auto stopped = std::async(run);
  // Waiting for the child comes first: Stop does nothing while the task has no running child, and
  // the run would then go on, as this clock never reaches its limit by itself.
  const auto first = kestrix.AwaitHanging(0);
  runner.Stop("t");
  EXPECT_FALSE(stopped.get().timed_out);
  EXPECT_TRUE(test::Eventually([&] { return !first.Alive(); }));

  auto late = std::async(run);
  const auto second = kestrix.AwaitHanging(1);
  // No default_timeout is set, so the limit is 30 minutes. The clock moves only once the child
  // hangs, since a limit counted from a later start would not be passed.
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
  // No bucket has the slug of /elsewhere, so kFallBack gives the newest log of any bucket and
  // kPassOver gives nothing.
  EXPECT_EQ(detect("/elsewhere", {}, OtherBuckets::kFallBack), own);
  EXPECT_EQ(detect("/elsewhere", {}, OtherBuckets::kPassOver), "");
  // The snapshot already holds this log with the same time, and a known log counts only when it is
  // newer than its snapshot, so not even the fallback finds one.
  EXPECT_EQ(detect(dir.path(), SnapshotSessionFiles(logs), OtherBuckets::kFallBack), "");
  // Each character gives one dash, not each byte: the slash after `w`, two Chinese characters and
  // the underscore make four. The trailing slash goes when the path is made absolute.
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

  // The whole text is compared, so a readable engine.yaml would show as an extra line. `unset` is
  // the shell's default for a variable that the child did not get, and HOME is the work directory.
  EXPECT_EQ(dir.Read("work/project/seen"), fmt::format("own-key unset {}\n1000\n", work));
  // The child's HOME is `work`, while the engine's log directory lies below the fixture's HOME, so
  // this holds only if the log reaches the engine's directory. Without `view_of` the bucket is the
  // plain slug.
  EXPECT_THAT(
      DetectRoundSessionLog(DefaultSessionLogDir(), work, {}, started, OtherBuckets::kPassOver),
      StartsWith(DefaultSessionLogDir() + "/" + SessionLogSlug(work) + "/"));
  // Its logs are its project's and the engine's: no other user of the host lists or reads them.
  EXPECT_EQ(MUST(os::Stat(os::JoinPath(DefaultSessionLogDir(), SessionLogSlug(work)))).mode, 0700);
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
  // Written through the shown folder, the file has to land in the real one and not in a copy that
  // ends with the run.
  EXPECT_EQ(dir.Read("base/project/8/made"), "new\n");
  EXPECT_THAT(asked, ElementsAre("8"));
}

// Confined as the engine confines its children: as root, each project's programs run as a host
// user of that project's own.
config::ProjectConfinement AsTheEngineConfines(const test::KestrixStandIn& kestrix,
                                               const test::TempDir& dir) {
  if (!confine::CanChangeUsers()) return kestrix.confinement();
  config::Config settings;
  settings.backup.dir = dir.Path("engine/backups");
  settings.log.file = dir.Path("engine/logs/corvane.log");
  settings.knowledge.upload_dir = dir.Path("engine/uploads");
  return config::ProjectConfinement(settings, {}, {},
                                    os::DirName(kestrix.confinement().proxy_socket()));
}

// Gives -1 when the path cannot be examined, which no user id equals, as 64 bits hold them all; a
// missing file then fails the comparison instead of passing as root's.
int64_t OwnerOf(const std::string& path) {
  struct stat entry{};
  return stat(path.c_str(), &entry) == 0 ? entry.st_uid : -1;
}

// Every build task works in the base of all projects' directories, with the base as its HOME,
// which here is also the engine's, as it may be on a host. The base's own bucket holds what build
// tasks of every project wrote there before each had a bucket of its own.
TEST_F(KestrixRunnerTest, EachProjectsBuildTaskKeepsItsLogsWhereNoOtherProjectsSeesThem) {
  const std::string base = dir.path();
  const config::ProjectConfinement confinement = AsTheEngineConfines(kestrix, dir);
  const std::string shared_before = dir.Write(
      fmt::format(".claude/projects/{}/before.jsonl", SessionLogSlug(base)), "transcript before\n");
  for (const std::string_view project : {"7", "8"}) {
    dir.Write(fmt::format("project/{}/notes", project), "");
    // Where the project has a user of its own, the folder is handed to it, or the child running as
    // that user might not be able to write `seen` there.
    if (const auto user = MUST(confinement.OwnerOf(project))) {
      ASSERT_OK(confine::GiveTo(dir.Path(fmt::format("project/{}", project)), *user));
    }
  }
  const std::string logs = DefaultSessionLogDir();
  KestrixRunner builds({.binary_path = kestrix.path(),
                        .work_dir = base,
                        .confinement = confinement,
                        .session_log_dir = logs,
                        .view_of =
                            [&](std::string_view project) {
                              return KestrixView{
                                  .hidden = {base + "/project"},
                                  .shown = {fmt::format("{}/project/{}", base, project)}};
                            }},
                       clock);
  kestrix.Next({.output = "transcript of 7"});
  ASSERT_OK(builds.Run(ctx, "t7", "goal", {}, "7").outcome);
  const std::string bucket_7 = os::JoinPath(logs, BuildTaskSessionBucket(base, "7"));
  // The mark has to bring the dot before `jsonl`, as CollectSessionLogs takes only names that end
  // in .jsonl.
  const std::string log_7 = fmt::format("{}/session-{}jsonl", bucket_7, kestrix.Call(0).mark);
  // What project 8's build task finds where it keeps its own logs, in the engine's projects
  // directory, and where 7's log lies.
  kestrix.Next(
      {.output = "transcript of 8",
       .commands = fmt::format("{{ ls -A $HOME/.claude/projects $HOME/.claude/projects/*; cat "
                               "$HOME/.claude/projects/*/*.jsonl {0}/*.jsonl {1} 2>/dev/null; }} "
                               ">project/8/seen",
                               bucket_7, log_7)});
  ASSERT_OK(builds.Run(ctx, "t8", "goal", {}, "8").outcome);
  // A build task of no project, which runs as a user of its own.
  kestrix.Next(
      {.commands = fmt::format("ls -A $HOME/.claude/projects $HOME/.claude/projects/*; cat "
                               "$HOME/.claude/projects/*/*.jsonl {} {} 2>/dev/null",
                               shared_before, log_7)});
  const KestrixResult none = builds.Run(ctx, "t0", "goal", {}, "");
  ASSERT_OK(none.outcome);

  const auto name_of = [&](size_t call) {
    return fmt::format("session-{}jsonl", kestrix.Call(call).mark);
  };
  const std::string seen = dir.Read("project/8/seen");
  // These two show that the commands did run and could read a log; without them an empty `seen`
  // would pass the checks for what must be absent.
  EXPECT_THAT(seen, HasSubstr(name_of(1)));
  EXPECT_THAT(seen, HasSubstr("transcript of 8"));
  EXPECT_THAT(seen, Not(HasSubstr(name_of(0))));
  EXPECT_THAT(seen, Not(HasSubstr("transcript of 7")));
  EXPECT_THAT(seen, Not(HasSubstr("before")));
  EXPECT_THAT(none.output, HasSubstr(name_of(2)));
  for (const std::string& other : {name_of(0), name_of(1), std::string("before")}) {
    EXPECT_THAT(none.output, Not(HasSubstr(other)));
  }
  std::map<std::string, std::vector<std::string>> found;
  for (const SessionLogFile& log : CollectSessionLogs(logs)) {
    found[log.bucket].push_back(os::BaseName(log.path));
  }
  // Equality of the whole map means four buckets with one log each: no run added to the shared
  // bucket, and before.jsonl is still there.
  EXPECT_EQ(found, (std::map<std::string, std::vector<std::string>>{
                       {SessionLogSlug(base), {"before.jsonl"}},
                       {BuildTaskSessionBucket(base, ""), {name_of(2)}},
                       {BuildTaskSessionBucket(base, "7"), {name_of(0)}},
                       {BuildTaskSessionBucket(base, "8"), {name_of(1)}}}));
  // As root, each is its project's user's.
  if (const auto user = MUST(confinement.OwnerOf("7"))) {
    EXPECT_EQ(OwnerOf(bucket_7), user->uid);
    EXPECT_EQ(OwnerOf(log_7), user->uid);
  }
  if (const auto user = MUST(confinement.OwnerOf("8"))) {
    EXPECT_EQ(OwnerOf(os::JoinPath(logs, BuildTaskSessionBucket(base, "8"))), user->uid);
  }
}

TEST(BuildTaskSessionBucket, GivesEachProjectANameOfItsOwnInTheEnginesProjectsDirectory) {
  EXPECT_EQ(BuildTaskSessionBucket("/w", "7"), "-w--build-7");
  const std::vector<std::string> buckets = {BuildTaskSessionBucket("/w", "a-b"),
                                            BuildTaskSessionBucket("/w", "a_b"),
                                            BuildTaskSessionBucket("/w", "../x"),
                                            BuildTaskSessionBucket("/w", ""),
                                            SessionLogSlug("/w"),
                                            SessionLogSlug("/w/project"),
                                            SessionLogSlug("/w/project/7")};
  // A set drops equal names, so the sizes match only if all seven differ. `a-b` ends in a-2Db and
  // `a_b` in a-5Fb, while a slug would make both a-b.
  EXPECT_EQ(std::set(buckets.begin(), buckets.end()).size(), buckets.size());
  // `../x` becomes -2E-2E-2Fx: with no slash left, the id cannot lead out of the projects
  // directory.
  EXPECT_EQ(os::BaseName(buckets[2]), buckets[2]);
}

}  // namespace
}  // namespace loom::corvane::agent
