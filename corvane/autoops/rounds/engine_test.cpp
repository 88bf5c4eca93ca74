/*
 * Runs the engine's rounds end to end against a test database and checks what they leave there. A
 * test adds tasks, scripts the answers of the coding agent (`kestrix`) and of the model (`llm`),
 * starts the project, and then reads rounds, tasks, bills and guard pauses. The loop works in the
 * background, so a test first waits with AwaitRound, AwaitGuardPause, RunUntil or Eventually, and
 * only then reads. Several tests alter a table or take the database down to make the engine's
 * reads or writes fail. The last test drives ProjectLoops alone, with callbacks of its own.
 */
#include "corvane/autoops/rounds/engine.h"

#include <filesystem>

#include "base/core/text.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/auto_ops.h"
#include "corvane/model/acceptance.h"
#include "corvane/model/agent.h"
#include "corvane/model/role_version.h"
#include "corvane/promptguide/guides.h"
#include "testing/auto_ops/auto_ops_fixture.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::autoops {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

const std::string kProject(test::kProjectID);
// The line in brackets is the marker that closes the task, and rounds then give
// "closure=marker(marker=[Task finished])" in their reason. The text before it is the report,
// which ends up in the task's summary.
constexpr auto kFinished = "做完了\n[Task finished]";
// Picks out the prompts of review rounds, so that a test can answer them apart from the requests
// for new tasks.
constexpr auto kReviewPrompt = "【Review 轮】";

class RoundsTest : public test::AutoOpsFixture {
 protected:
  // Looked up on each call, so that a test that restarts the engine holds no reference from
  // before.
  AutoOpsEngine& Loops() { return engine.Get<wiring::AutoOps>().engine; }

  // Answers the model calls that no queued reply takes. The report text comes back at the front of
  // the reason of a judged round. The tests that use this give the judged task priority P2.
  void AlwaysJudge(std::string_view verdict) {
    llm.Always(json::Encode({{"verdict", verdict}, {"score", 5}, {"report", "看过了"}}));
  }

  // Runs a first round that finishes its task while the database refuses the writes of rounds that
  // `check` does not admit, and gives the task.
  std::string RunFirstRoundRefusing(std::string_view check) {
    const std::string task = AddTask();
    kestrix.Next({.output = kFinished});
    // Added before Start, while the table has no round that could break it. `check` has to admit a
    // round that is running, or the round could not even be opened.
    MUST(engine.db.Exec(
        engine.ctx,
        fmt::format("ALTER TABLE auto_ops_rounds ADD CONSTRAINT end_refused CHECK ({})", check)));
    Start();
    AwaitRound(1);
    // The round is over, yet its row still says "running", which shows that the constraint did
    // refuse the end.
    EXPECT_EQ(Round(1).status, "running");
    return task;
  }

  // Runs a first round whose coding agent finishes its task just after the database went away, up
  // to the last write of the round, that of its schedule, and gives the task.
  std::string EndARoundWhileTheDatabaseIsAway(const test::LogCapture& logs) {
    const std::string task = AddTask();
    // The agent holds its round open until the file `go` appears, so the test decides what happens
    // before the round ends.
    kestrix.Next({.output = kFinished, .commands = "while [ ! -e go ]; do sleep 0.05; done"});
    Start();
    // The agent has to be started before the database goes: a round that cannot be kept for
    // billing does not start its agent at all.
    kestrix.Call(0);
    engine.db.TakeDown();
    // Releases the agent once writes can no longer succeed, so that the whole end of the round
    // falls into the outage.
    engine.dir.Write("work/project/go", "");
    EXPECT_TRUE(test::Eventually([&] { return logs.Contains("save schedule counters failed"); }));
    return task;
  }
};

TEST_F(RoundsTest, FinishesATaskWithTheCodingAgentAndBillsItsSessionLog) {
  const std::string task = AddTask({{"model", "m-task"}, {"role_id", "dev"}, {"time_limit", 90}});
  // The role's version gives the head of the prompt and the default arguments. It sets a model
  // too, so that the test can tell which of the two models wins.
  engine.Insert(model::RoleVersion{
      .role_id = "dev",
      .version = 1,
      .prompt = "你是开发",
      .cli_args = R"({"model": "m-role", "verbose": true, "max_budget_usd": 1.5})"});
  kestrix.Next({.output = kFinished,
                .commands = "id -u >confined-as",
                .input_tokens = 1000,
                .output_tokens = 500,
                .cache_read_tokens = 30'000,
                .cache_creation_tokens = 2000});
  Start();

  const auto round = AwaitRound(1);
  EXPECT_EQ(round.status, "done");
  EXPECT_THAT(round.log_path, testing::EndsWith(".jsonl"));
  EXPECT_THAT(round.reason, HasSubstr(" | closure=marker(marker=[Task finished])"));
  EXPECT_EQ(Task(task).status, "finished");
  EXPECT_EQ(Task(task).round_count, 1);
  EXPECT_THAT(MUST(engine.Rows<model::AutoOpsProgress>().First()).task_summary,
              StartsWith("（本轮已完成）\n做完了"));

  const auto call = kestrix.Call();
  EXPECT_EQ(call.dir, engine.dir.Path("work/project"));
  EXPECT_EQ(engine.dir.Read("work/project/confined-as"), "1000\n");
  EXPECT_THAT(call.goal(), StartsWith("你是开发\n\n## 调度信息"));
  // The minutes are rounded down: 90 seconds are shown as 1 minute.
  EXPECT_THAT(call.goal(), HasSubstr("时限 90 秒（1 分钟）"));
  // The task's m-task wins over the role's m-role, while the budget and the verbose flag still
  // come from the role. The budget is written with two decimals, so 1.5 becomes 1.50.
  EXPECT_THAT(std::vector(call.args.begin() + 3, call.args.end()),
              ElementsAre("--output-format", "text", "--model", "m-task", "--max-budget-usd",
                          "1.50", "--verbose=true"));

  const auto bills = MUST(engine.Rows<model::TokenBillingRecord>().Find());
  ASSERT_EQ(bills.size(), 1U);
  // The 1000 plain input tokens and the 2000 written to the cache make 3000. The 30'000 read from
  // the cache are not in this sum.
  EXPECT_EQ(bills[0].input_tokens, 3000);
  // The price doubles in peak hours, from 0.0056 to 0.0112. The bill's own time decides which one
  // is expected, so the test holds at whatever hour it runs.
  EXPECT_DOUBLE_EQ(bills[0].cost, IsPeakHourBJ(bills[0].created_at) ? 0.0112 : 0.0056);
  EXPECT_DOUBLE_EQ(round.cost, bills[0].cost);
}

TEST_F(RoundsTest, LimitsOfCostAndRoundsGuardPauseTheProject) {
  AddTask();
  Put("/config", {{"single_round_max_budget", 0.01}}).Ok();
  // The output tokens alone cost more than the 0.01 that a round may take, so the guard pauses the
  // project after this round.
  kestrix.Next({.output_tokens = 50'000});
  Start();
  EXPECT_THAT(AwaitGuardPause(), StartsWith("single_round_budget_exceeded: cost="));
  EXPECT_FALSE(Loops().IsProjectRunning(kProject));

  // One round has run already, so the new limit is met as soon as the project resumes: the reason
  // reads 1/1, and the agent is not called a second time.
  Put("/config", {{"max_rounds", 1}}).Ok();
  Post("/resume").Ok();
  EXPECT_EQ(AwaitGuardPause(), "max_rounds_reached: 1/1");
  EXPECT_EQ(kestrix.Calls().size(), 1U);
}

TEST_F(RoundsTest, FailuresSwitchTheEngineAndThenHoldTheProjectAcrossARestart) {
  const std::string task = AddTask();
  // The first round fails in the coding agent, and the task moves to the "agent" engine. There the
  // model refuses, so the second round fails too, and with no other worker to take the task the
  // guard pauses the project.
  kestrix.Always({.exit_code = 1});
  llm.Always(test::ModelReply::Refusal(400));
  Start();
  EXPECT_THAT(AwaitRound(1).error_msg, StartsWith("kestrix exit=1: "));
  EXPECT_EQ(Task(task).engine_type, "agent");

  EXPECT_EQ(AwaitGuardPause(), "degrade_no_fallback_role: " + task);
  EXPECT_THAT(Round(2).run_id, StartsWith("run-"));
  EXPECT_EQ(Task(task).fail_count, 2);

  // The pause outlives the restart, and it takes a resume to let the project run on. The next
  // pause then comes from the limit on errors, at a count of 3.
  engine.Restart();
  EXPECT_FALSE(Loops().IsProjectRunning(kProject));
  Post("/resume").Ok();
  EXPECT_EQ(AwaitGuardPause(), "consecutive_errors_limit: task=" + task + " count=3");
}

// A coding agent that fails repeating its prompt, which holds the internal testing method, leaves
// none of that method in its round's error, which the project's members read.
TEST_F(RoundsTest, AFailedRoundsErrorKeepsNoneOfThePlaybookThatItsAgentRepeated) {
  AddTask({{"use_test_playbook", true}});
  // The script's parent is the agent's process, whose command line carries the prompt. The NUL
  // bytes between the arguments become newlines, and the whole goes to the error output, whose end
  // the round's error quotes.
  kestrix.Next({.exit_code = 1, .commands = "tr '\\0' '\\n' </proc/$PPID/cmdline >&2"});
  Start();
  const std::string error = AwaitRound(1).error_msg;
  EXPECT_THAT(error, HasSubstr("its error output ends: "));
  EXPECT_THAT(error, testing::EndsWith("[已注入内部测试方法论（内容不对外展示）]"));
  // Makes sure that the playbook was in the prompt, since otherwise the checks below would pass
  // for nothing. HasSubstr compares bytes, so it does no harm if the cut at 40 falls inside a
  // character.
  EXPECT_THAT(kestrix.Call().goal(),
              HasSubstr(Trim(promptguide::DecodeTestPlaybook()).substr(0, 40)));
  for (const std::string& line : Split(Trim(promptguide::DecodeTestPlaybook()), "\n")) {
    // Short lines are passed over, since they might occur in an error by chance. The length is in
    // bytes: at three bytes for a Chinese character in UTF-8, five of them (15) are skipped and
    // six (18) are checked.
    if (Trim(line).size() >= 16) {
      EXPECT_THAT(error, testing::Not(HasSubstr(Trim(line))));
    }
  }
}

TEST_F(RoundsTest, TheSecondFailureHandsTheTaskToAnotherWorkerAndASuccessForgivesIt) {
  for (const char* id : {"ann", "bob"}) {
    engine.Insert(model::Agent{
        .agent_id = id, .project_id = kProject, .name = id, .role = "dev", .type = "worker"});
  }
  const std::string task = AddTask();
  // With one failure on record, the single failing round below is the second, which is the one
  // that hands the task over.
  UpdateTask(task, {{"fail_count", 1}});
  kestrix.Next({.exit_code = 1});
  Start();
  AwaitRound(1);
  EXPECT_EQ(Task(task).role_id, "bob");
  // The script held one failure, so this round gets the agent's default answer and succeeds, which
  // sets the count back to 0.
  AwaitRound(2);
  EXPECT_EQ(Task(task).fail_count, 0);
}

TEST_F(RoundsTest, ARoundThatACrashLeftOpenIsFailedAndItsNumberIsNotReused) {
  AddTask();
  Start();
  AwaitRound(1);
  engine.Stop();
  // Inserted while the engine is stopped, so that no live loop takes number 2 for itself. The row
  // has no end, as after a crash, and the next round has to be number 3.
  engine.Insert(model::AutoOpsRound{.project_id = kProject, .round_no = 2});
  engine.Start();
  EXPECT_EQ(AwaitRound(3).status, "done");
  EXPECT_EQ(Round(2).status, "failed");
  EXPECT_EQ(Round(2).error_msg, "instance restart: round interrupted before completion");
}

// The database refuses every write of round 1's end, as when it is away while the round ends, and
// no engine restarts. The engine keeps the end and writes it, with the round's own outcome and its
// closure, as soon as the database takes it: no later round fails it.
TEST_F(RoundsTest, ARoundEndThatTheDatabaseRefusedIsWrittenOnceItTakesIt) {
  // Round 1 may be opened as "running", and later rounds are free to end. What the database
  // refuses is the change of round 1 to an ended status.
  const std::string task = RunFirstRoundRefusing("status = 'running' OR round_no <> 1");
  EXPECT_EQ(Task(task).status, "finished");
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE auto_ops_rounds DROP CONSTRAINT end_refused"));

  // Long before the next round is due.
  EXPECT_TRUE(test::Eventually([&] { return Round(1).status != "running"; }, 15s));
  const auto round = Round(1);
  EXPECT_EQ(round.status, "done");
  EXPECT_THAT(round.reason, HasSubstr(" | closure=marker(marker=[Task finished])"));
  EXPECT_EQ(round.error_msg, "");
  EXPECT_GT(round.end_time, round.start_time);
  const auto bills = MUST(engine.Rows<model::TokenBillingRecord>().Find());
  ASSERT_EQ(bills.size(), 1U);
  EXPECT_DOUBLE_EQ(round.cost, bills[0].cost);
  // The end was tried more than once, but the run is counted once.
  EXPECT_EQ(Meta().run_count, 1);

  // A later round is what fails the rounds still open before it, so it has to leave this one, now
  // closed, as it is and must not bill it again.
  AddTask();
  AwaitRound(2);
  EXPECT_EQ(Round(1).reason, round.reason);
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Where("round_id = ?", round.id).Count()),
            1);
}

// An end that the database answers for and still refuses is failed, as such, by the next round.
TEST_F(RoundsTest, AnEndThatTheDatabaseRefusesForGoodIsFailedAsSuchByTheNextRound) {
  // The round's own end always breaks this check, because its reason names the closure. An end
  // without a closure passes, so the next round can still mark the round as failed.
  RunFirstRoundRefusing("COALESCE(reason, '') NOT LIKE '%closure=%'");
  AddTask();
  AwaitRound(2);
  EXPECT_EQ(Round(1).status, "failed");
  EXPECT_EQ(Round(1).error_msg, "database write failed: round end not saved");
}

// The database goes away while the coding agent finishes its task, and comes back a few seconds
// later: the round ends as it would have, with the totals of its bills, and its task stays
// finished, run and billed once.
TEST_F(RoundsTest, ARoundThatEndedWhileTheDatabaseWasAwayKeepsItsOutcome) {
  // The capture has to begin before the helper, which waits for a line of the log to know that the
  // round got as far as its schedule.
  const test::LogCapture logs;
  const std::string task = EndARoundWhileTheDatabaseIsAway(logs);
  engine.db.BringUp();

  EXPECT_TRUE(test::Eventually([&] { return Round(1).status != "running"; }, 15s));
  EXPECT_EQ(Round(1).status, "done");
  EXPECT_THAT(Round(1).reason, HasSubstr("closure=marker(marker=[Task finished])"));
  EXPECT_EQ(Round(1).error_msg, "");
  const auto bills = engine.Rows<model::TokenBillingRecord>().Where("round_id = ?", Round(1).id);
  EXPECT_GT(Round(1).input_tokens, 0);
  EXPECT_EQ(Round(1).input_tokens, MUST(bills.Sum<int64_t>("input_tokens")));
  EXPECT_EQ(Round(1).output_tokens, MUST(bills.Sum<int64_t>("output_tokens")));
  // The tolerance is half of the fourth decimal, the most by which rounding the cost to four
  // places can move it from the sum of the bills.
  EXPECT_NEAR(Round(1).cost, MUST(bills.Sum<double>("cost")), 0.00005);
  // The task is waited for on its own, since its row may be brought up to date later than that of
  // its round.
  EXPECT_TRUE(test::Eventually([&] { return Task(task).status == "finished"; }, 15s));
  EXPECT_EQ(Task(task).round_count, 1);

  const std::string next = AddTask();
  kestrix.Next({.output = kFinished});
  EXPECT_EQ(AwaitRound(2).task_id, next);
  // One call for each task: the work done during the outage was not repeated.
  EXPECT_EQ(kestrix.Calls().size(), 2U);
  EXPECT_EQ(
      MUST(engine.Rows<model::TokenBillingRecord>().Where("round_id = ?", Round(1).id).Count()), 1);
}

// The round that waits for the database to take its schedule does not hold up a shutdown.
TEST_F(RoundsTest, AShutdownEndsTheWaitForTheDatabase) {
  const test::LogCapture logs;
  EndARoundWhileTheDatabaseIsAway(logs);
  // The stop has to come while the round is in its wait, and this log line shows that it is.
  EXPECT_TRUE(test::Eventually([&] { return logs.Contains("schedule not saved while"); }));
  const auto began = std::chrono::steady_clock::now();
  engine.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  engine.db.BringUp();
}

// One line of a session log. Three of them make the 3000 input tokens, the 30 output tokens and
// the 3 bills expected below. The newline has a literal of its own because a raw string does not
// read escapes.
constexpr auto kUsageLine =
    R"({"type":"assistant","message":{"content":"ok","usage":{"input_tokens":1000,"output_tokens":10}}})"
    "\n";

// What an engine leaves of a round of the coding agent when it is killed before it writes the
// round's end: the round "running", and kept for billing with three lines of usage in its bucket of
// `session_dir`.
uint64_t LeaveRunning(const test::TestEngine& engine, std::string_view project_id,
                      const std::string& session_dir) {
  // Counted over all projects, so that no two rounds left here share a number: starting from an
  // empty table, the three calls of the test below give 1, 2 and 3.
  const auto others = MUST(engine.Rows<model::AutoOpsRound>().Count());
  const auto round = engine.Insert(model::AutoOpsRound{.project_id = std::string(project_id),
                                                       .round_no = others + 1,
                                                       .start_time = engine.db.Now()});
  // The bucket carries the project and the round's id, so the logs of the rounds left here lie
  // apart, and each is billed for its own three lines.
  const std::string bucket = fmt::format("-work-{}-{}", project_id, round.id);
  MUST(os::MakeDirectories(os::JoinPath(session_dir, bucket)));
  MUST(os::WriteFile(os::JoinPath(session_dir, bucket, "run.jsonl"), Repeat(kUsageLine, 3)));
  engine.Insert(model::UnbilledRound{.project_id = std::string(project_id),
                                     .round_id = round.id,
                                     .session_dir = session_dir,
                                     .session_bucket = bucket,
                                     .started_at = round.start_time - 10s});
  return round.id;
}

// A stop, and then a kill before the round's end was written, leave rounds running. The engine's
// next start fails them and bills their logs, with no loop started: those of every project that it
// serves, but not one whose logs lie with another engine, which may still run it.
TEST(RoundsOfAStoppedEngine, AreClosedAndBilledWhenTheEngineStarts) {
  // A host serves every project, while the plain engine serves just its own. That decides the fate
  // of the other project's round.
  for (const bool host : {false, true}) {
    SCOPED_TRACE(host ? "host" : "single project");
    test::TestEngine engine(host ? test::TestEngine::Configure(test::TestEngine::AsHost)
                                 : test::TestEngine::Configure());
    // Stopped first, so that the rounds are found by the start below and not by an engine already
    // at work.
    engine.Stop();
    const std::string own = agent::DefaultSessionLogDir();
    const uint64_t left = LeaveRunning(engine, kProject, own);
    const uint64_t other_project = LeaveRunning(engine, test::kOtherProjectID, own);
    // The same project, but with its logs in a folder that is not this engine's. That alone marks
    // the round as another engine's.
    const uint64_t elsewhere = LeaveRunning(engine, kProject, engine.dir.Path("other/projects"));
    engine.Start();

    const auto round = [&](uint64_t id) {
      return MUST(engine.Rows<model::AutoOpsRound>().WhereID(id).First());
    };
    const auto bills = [&](uint64_t id) {
      return engine.Rows<model::TokenBillingRecord>().Where("round_id = ?", id);
    };
    ASSERT_TRUE(test::Eventually([&] { return round(left).status != "running"; }, 30s));
    // Closing and billing are separate steps, so a round may already be "failed" while its tokens
    // are still missing.
    EXPECT_TRUE(test::Eventually([&] { return round(left).input_tokens == 3000; }, 10s));
    EXPECT_EQ(round(left).status, "failed");
    EXPECT_EQ(round(left).error_msg, "instance restart: round interrupted before completion");
    EXPECT_EQ(MUST(bills(left).Count()), 3);
    EXPECT_EQ(round(left).output_tokens, 30);
    // A round holds its cost to four places.
    EXPECT_NEAR(round(left).cost, MUST(bills(left).Sum<double>("cost")), 0.00005);
    EXPECT_GT(round(left).cost, 0);

    if (host) {
      EXPECT_TRUE(test::Eventually([&] { return round(other_project).input_tokens == 3000; }));
      EXPECT_EQ(round(other_project).status, "failed");
    } else {
      EXPECT_EQ(round(other_project).status, "running");
    }
    // Checked after the round of the same project was closed and billed, so the engine had its
    // chance to touch this one.
    EXPECT_EQ(round(elsewhere).status, "running");
    EXPECT_EQ(MUST(bills(elsewhere).Count()), 0);
    EXPECT_FALSE(engine.Get<wiring::AutoOps>().engine.IsProjectRunning(kProject));

    // Once is all.
    engine.Restart();
    EXPECT_EQ(MUST(bills(left).Count()), 3);
    EXPECT_EQ(round(left).input_tokens, 3000);
  }
}

TEST_F(RoundsTest, BootGuardPausesAProjectWithoutAConfirmedStrategy) {
  // Left active by a run from before its strategy was asked for.
  Get("/config").Ok();
  MUST(engine.Rows<model::ProjectConfig>()
           .Where("project_id = ?", kProject)
           .Update({{"status", model::ProjectStatus::kActive}}));
  // Start() is not called in this test: the restart by itself has to come upon the active project
  // and pause it.
  engine.Restart();
  EXPECT_FALSE(Loops().IsProjectRunning(kProject));
  EXPECT_EQ(Meta().guard_pause_reason, "strategy_not_confirmed");
}

TEST_F(RoundsTest, AStopIsNotHeldAgainstTheTaskAndTheNextLoopWaitsForItsRound) {
  const std::string task = AddTask();
  kestrix.Always({.hang = true});
  Start();
  const auto first = kestrix.AwaitHanging(0);
  Post("/stop").Ok();
  // The stop took the old loop out of the map, so this starts a new one at once. Its first round
  // waits until the stopped round gives up the project's turn.
  Post("/start").Ok();
  kestrix.AwaitHanging(1);

  // Two agents at work in one project folder would disturb each other, so the first has to be gone
  // by the time the second runs.
  EXPECT_FALSE(first.Alive());
  EXPECT_EQ(Round(1).status, "failed");
  // A round that was cut short is still billed for what its agent used.
  EXPECT_GT(Round(1).cost, 0);
  EXPECT_EQ(Round(2).status, "running");
  engine.Stop();
  // Both rounds were ended by a stop, one by the request and one by the shutdown. They count as
  // rounds of the task, but not as failures, and they do not switch its engine.
  EXPECT_EQ(Task(task).fail_count, 0);
  EXPECT_EQ(Task(task).engine_type, "loop");
  EXPECT_EQ(Task(task).round_count, 2);
}

TEST_F(RoundsTest, BothEnginesTimeOutAndChangesMadeMeanwhileSurvive) {
  const std::string task = AddTask({{"time_limit", 30}});
  UpdateTask(task, {{"redo_count", 2}});
  kestrix.Next({.hang = true});
  llm.Always(test::ModelReply("想一想").ThenHang());
  Start();
  // The agent has to be running before the clock moves. If the clock moved first, the time limit
  // would start from the later time and not run out.
  kestrix.AwaitHanging();
  // Changes the task while its round is in flight. The round's end must not write back the 2 that
  // it read at its start.
  UpdateTask(task, {{"redo_count", 0}});
  engine.clock.Advance(31s);
  EXPECT_EQ(AwaitRound(1).status, "timeout");
  EXPECT_EQ(Task(task).redo_count, 0);

  // The second round begins at a moment that the test does not know, so the clock goes on in small
  // steps until the wait before the round and its limit of 30 seconds have both passed.
  ASSERT_TRUE(engine.clock.AdvanceUntil(5s, [&] { return Meta().run_count == 2; }));
  EXPECT_EQ(Round(2).engine_type, "agent");
  EXPECT_EQ(Round(2).status, "timeout");
}

TEST_F(RoundsTest, AWriteOutsideTheWorkDirectoryFailsTheRound) {
  const std::string task = AddTask();
  // The agent reports success with the marker, but its log shows a write outside its folder, and
  // that outweighs the report.
  kestrix.Next({.output = kFinished, .tool_uses = {{"Write", {{"file_path", "/etc/motd"}}}}});
  Start();
  const auto round = AwaitRound(1);
  EXPECT_EQ(round.status, "failed");
  EXPECT_THAT(round.error_msg, HasSubstr("Write → /etc/motd"));
  EXPECT_FALSE(Task(task).finished);
}

TEST_F(RoundsTest, WorkThatCannotBeginIsAnOrdinaryFailedRound) {
  // The prompt reaches the agent as a command line argument, and Linux takes at most 131'072 bytes
  // in one, so a prompt of 200'000 cannot be started.
  AddTask({{"prompt_override", std::string(200'000, 'x')}});
  UpdateTask(AddTask(), {{"engine_type", "steam"}});
  AddTask();
  Start();
  EXPECT_EQ(AwaitRound(1).status, "failed");
  EXPECT_EQ(AwaitRound(2).error_msg, "unknown engine type: steam");

  // Without a base for its work directories the engine has nowhere to run the agent, so the third
  // round fails before the agent starts.
  engine.config.agent.kestrix_work_dir.clear();
  engine.Restart();
  EXPECT_THAT(AwaitRound(3).error_msg, StartsWith("loop 轮工作目录基座未配置"));
  EXPECT_THAT(kestrix.Calls(), IsEmpty());
}

// Another project holds the shared folder, and one of its programs left a link where this project's
// folder would be made: the coding agent is not started in what it leads to.
TEST_F(RoundsTest, NoRoundRunsInAProjectFolderThatIsALinkElsewhere) {
  // As project 5 owns the shared folder, this project, number 7, works in a subfolder named after
  // itself, beside that of project 8.
  engine.dir.Write("work/project/.project-owner", "5");
  engine.dir.Write("work/project/8/notes", "project 8's notes\n");
  // The task is added while the folder is still the project's own, since what it keeps is weighed
  // with the folder; the folder is swapped for a link only before the round.
  AddTask();
  std::filesystem::remove_all(engine.dir.Path("work/project/7"));
  // The target is relative to the folder that holds the link, so it leads to work/project/8. The
  // old folder has to be removed first, since a link cannot be made over a path that exists.
  std::filesystem::create_directory_symlink("8", engine.dir.Path("work/project/7"));
  Start();
  EXPECT_THAT(AwaitRound(1).error_msg, HasSubstr("leads elsewhere"));
  EXPECT_THAT(kestrix.Calls(), IsEmpty());
}

TEST_F(RoundsTest, UnreadableCountersEndTheRoundBeforeAnythingIsSaved) {
  AddTask();
  Start();
  AwaitRound(1);
  // Begun after the first round, so that the count below sees the errors of the hidden table.
  const test::LogCapture logs;
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE auto_ops_meta RENAME TO hidden_meta"));
  // ProjectLoops logs this line when a round returns an error. The loop itself goes on, so the
  // project needs no new start.
  RunUntil([&] { return logs.Count("round execution error") > 0; });
  // Put back before the checks, since Meta() reads the same table. The count of 1 is that of the
  // first round.
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE hidden_meta RENAME TO auto_ops_meta"));
  EXPECT_EQ(Meta().task_run_count, 1);
  EXPECT_EQ(kestrix.Calls().size(), 1U);
}

// Where the round cannot be kept until its bills are written, the coding agent does not start, the
// round counts for nothing, and the next one tries again.
TEST_F(RoundsTest, TheCodingAgentStartsOnlyOnceItsRoundIsKeptForBilling) {
  const std::string task = AddTask();
  const test::LogCapture logs;
  // No round has a negative id, so every insert into the table is refused.
  MUST(engine.db.Exec(engine.ctx,
                      "ALTER TABLE unbilled_rounds ADD CONSTRAINT refused CHECK (round_id < 0)"));
  Start();
  // The second failure shows that the loop tried again by itself.
  RunUntil([&] { return logs.Count("expect round billing failed") > 1; });
  EXPECT_THAT(kestrix.Calls(), IsEmpty());
  EXPECT_EQ(Round(1).status, "failed");
  EXPECT_THAT(Round(1).error_msg, HasSubstr("violates check constraint"));
  EXPECT_EQ(Meta().task_run_count, 0);
  EXPECT_EQ(Task(task).fail_count, 0);

  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE unbilled_rounds DROP CONSTRAINT refused"));
  RunUntil([&] { return Meta().task_run_count == 1; });
  EXPECT_EQ(kestrix.Calls().size(), 1U);
  // Looked up by its status, because the number of refused rounds before it differs from run to
  // run.
  const auto done = MUST(engine.Rows<model::AutoOpsRound>().Where("status = 'done'").Find());
  ASSERT_EQ(done.size(), 1U);
  EXPECT_THAT(MUST(engine.Rows<model::TokenBillingRecord>().Pluck<uint64_t>("round_id")),
              ElementsAre(done[0].id));
  // A round is dropped from this table once its bills are written.
  EXPECT_EQ(MUST(engine.Rows<model::UnbilledRound>().Count()), 0);
}

TEST_F(RoundsTest, ATaskCancelledDuringItsLastRoundStaysCancelled) {
  const std::string task = AddTask();
  // In the project's folder, where the confined agent sees it.
  const std::string gate = engine.dir.Path("work/project/gate");
  kestrix.Next({.output = kFinished,
                .commands = fmt::format("until [ -e '{}' ]; do sleep 0.02; done", gate)});
  Start();
  // The cancellation has to fall into the round, after the engine has set the task to "running"
  // and before the gate lets the agent report.
  ASSERT_TRUE(test::Eventually([&] { return Task(task).status == "running"; }));
  UpdateTask(task, {{"status", "cancelled"}});
  engine.dir.Write("work/project/gate", "");
  AwaitRound(1);
  EXPECT_TRUE(Task(task).finished);
  EXPECT_EQ(Task(task).status, "cancelled");
}

TEST_F(RoundsTest, ARolesNewPromptRunsOnlyOnceItIsPromoted) {
  Post("/roles", {{"name", "开发"}, {"role_key", "dev"}, {"role_description", "旧提示"}}).Ok();
  // Makes a second version of the role without promoting it, so the first round still has to open
  // with the old prompt.
  Put("/roles/dev/config", {{"prompt", "新提示"}}).Ok();
  AddTask({{"role_id", "dev"}});
  Start();
  AwaitRound(1);
  // The first round left the task open, so the second is a round of the same task, and the two
  // prompts differ by the promotion.
  Post("/roles/dev/select-version", {{"version", 2}, {"promote_to_active", true}}).Ok();
  AwaitRound(2);
  EXPECT_THAT(kestrix.Calls().at(0).goal(), StartsWith("旧提示"));
  EXPECT_THAT(kestrix.Calls().at(1).goal(), StartsWith("新提示"));
}

TEST_F(RoundsTest, ADoneReportAloneReachesAcceptance) {
  const std::string task = AddTask({{"engine_type", "agent"}, {"priority", "P2"}});
  // The model names a task that is not its own. The engine has to take the report for the round's
  // task, whose real id the judge's prompt shows below.
  llm.Next(test::ModelReply().Calling(
      "report_task_done", {{"task_id", "forged"}, {"artifacts", Json::Array({"login.html"})}}));
  llm.Next("已申报");
  AlwaysJudge("pass");
  Start();
  const auto round = AwaitRound(1);
  EXPECT_THAT(round.reason, StartsWith("看过了 | closure=done_report("));
  // The tokens of the round's own two calls. The judge's call is not among them: it is billed in a
  // row of its own, whose reference starts with "direct:accept".
  EXPECT_EQ(round.input_tokens, 200);
  EXPECT_THAT(
      MUST(engine.Rows<model::TokenBillingRecord>().Order("id").Pluck<std::string>("log_ref")),
      ElementsAre(fmt::format("round:{}", round.id), StartsWith("direct:accept")));
  // Calls are counted from 0, so this is the third one, the judge's, after the report and the
  // closing words.
  EXPECT_THAT(llm.Prompt(2), HasSubstr("任务: " + task));
  EXPECT_THAT(llm.Prompt(2), HasSubstr("产物清单: login.html"));
  EXPECT_TRUE(Task(task).finished);
}

TEST_F(RoundsTest, ThreeRejectionsHoldTheProjectUntilAResumeForgivesThem) {
  const std::string task = AddTask({{"priority", "P2"}});
  kestrix.Always({.output = kFinished});
  AlwaysJudge("reject");
  Start();
  EXPECT_EQ(AwaitGuardPause(), "acceptance_reject_limit: task=" + task + " count=3");
  // Set before the resume: from here on the agent reports nothing as finished, so no new rejection
  // can raise the count before it is read.
  kestrix.Always({});
  Post("/resume").Ok();
  EXPECT_EQ(Task(task).reject_count, 0);
}

TEST_F(RoundsTest, ExhaustedReworksEscalateOnlyThatTask) {
  const std::string stuck = AddTask({{"priority", "P2"}});
  const std::string other = AddTask();
  // Two reworks are spent already, so the next "redo" verdict exhausts them and escalates the
  // task.
  UpdateTask(stuck, {{"redo_count", 2}});
  // The finishing answer goes to prompts that name the stuck task or carry on from the progress
  // 做完了. The other task gets the default answer, stays open, and is still there for rounds 4 and
  // 5.
  kestrix.When("（任务 " + stuck, {.output = kFinished});
  kestrix.When("上轮进展: 做完了", {.output = kFinished});
  AlwaysJudge("redo");
  Start();
  RunUntil([&] { return Task(stuck).status == "escalated"; });
  EXPECT_THAT(Slots(), ElementsAre(other));
  EXPECT_EQ(Json::ParseOrNull(Changes("acceptance_escalate").at(0).detail)["detached_slots"], 1);
  EXPECT_EQ(AwaitRound(4).task_id, other);
  EXPECT_EQ(AwaitRound(5).task_id, other);
}

TEST_F(RoundsTest, APersonsRejectionReopensAFinishedTaskOnce) {
  const std::string task = AddTask();
  kestrix.Next({.output = kFinished});
  Start();
  AwaitRound(1);
  // Written straight into the acceptance record of the finished task. The loop has to notice the
  // rejection by itself.
  MUST(engine.Rows<model::AcceptanceRecord>()
           .Where("task_id = ?", task)
           .Update({{"human_status", "rejected"}, {"resolved_at", engine.clock.Now()}}));
  EXPECT_EQ(AwaitRound(3).task_id, task);
  EXPECT_FALSE(Task(task).finished);
  // The rejection stays in its record while further rounds pass, yet it must add one rework, not
  // one for each round that sees it.
  EXPECT_EQ(Task(task).redo_count, 1);
}

TEST_F(RoundsTest, AnIdleProjectAsksForNewTasksAtItsTenthFreeRound) {
  const std::string done = AddTask({{"name", "Old  Task"}});
  UpdateTask(done, {{"finished", true}});
  Put("/config", {{"project_prompt", "做一个商店"}}).Ok();
  // The first title repeats the finished "Old  Task" but for case and spacing, so it is dropped.
  // The second has a priority beyond the scale, which is brought down to P3.
  llm.Always(R"({"sub_tasks": [{"title": "old task"}, {"title": "上架商品", "priority": 9}]})");
  llm.When(kReviewPrompt, "没有计划");
  Start();
  EXPECT_EQ(AwaitRound(1).status, "review_failed");
  RunUntil([&] { return Meta().free_round_count >= 5; });
  // The one call is that of the review. Halfway to the tenth free round, no new tasks have been
  // asked for yet.
  EXPECT_EQ(llm.Calls().size(), 1U);

  // Free rounds take no number, so the new task's round is number 2.
  const auto task = Task(AwaitRound(2).task_id);
  EXPECT_EQ(task.name, "上架商品");
  EXPECT_EQ(task.priority, "P3");
  EXPECT_EQ(MUST(engine.Rows<model::AutoOpsTask>().Count()), 2);
  EXPECT_FALSE(Meta().free_mode);
}

TEST_F(RoundsTest, BudgetsPauseTheProjectAndATopUpNeverUndoesAStop) {
  AddTask();
  Put("/config", {{"ai_budget", 0.01}}).Ok();
  kestrix.Next({.output_tokens = 50'000});
  Start();
  RunUntil([&] { return !Loops().IsProjectRunning(kProject); });
  EXPECT_EQ(Get("/config").Ok()["status"], "paused");
  EXPECT_EQ(kestrix.Calls().size(), 1U);

  Put("/config", {{"ai_budget", 100}}).Ok();
  ASSERT_OK(Loops().ResumeForBudgetTopUp(engine.ctx, kProject));
  EXPECT_EQ(Get("/config").Ok()["status"], "active");
  ASSERT_OK(Loops().PauseForBudgetMeltdown(engine.ctx, kProject, "熔断"));
  EXPECT_FALSE(Loops().IsProjectRunning(kProject));

  // A person reviews every step of this mode, so money alone never restarts it.
  Put("/config", {{"run_mode", "manual_review"}}).Ok();
  // The call succeeds although it starts nothing: to leave a project paused is not an error.
  ASSERT_OK(Loops().ResumeForBudgetTopUp(engine.ctx, kProject));
  EXPECT_FALSE(Loops().IsProjectRunning(kProject));
  EXPECT_EQ(Get("/config").Ok()["status"], "paused");
  // Back to the automatic mode, so that nothing but the kill switch can keep the next top-up from
  // restarting the project.
  Put("/config", {{"run_mode", "full_auto"}}).Ok();

  Post("/killswitch", {{"scope", "all"}}).Ok();
  ASSERT_OK(Loops().ResumeForBudgetTopUp(engine.ctx, kProject));
  EXPECT_FALSE(Loops().IsProjectRunning(kProject));
}

TEST_F(RoundsTest, TheResourceGovernorHoldsAndReleasesTheLoop) {
  Start();
  engine.api().Put("/resource/budget", {{"daily_budget", 10}}).Ok();
  auto& governor = engine.Get<wiring::AgentOrg>().governor;
  // Spending the whole budget is enough to stop: 10 of 10, with nothing above it.
  MUST(governor.RecordConsumption(engine.ctx, {.project_id = 7, .agent_id = "a", .cost = 10}));
  EXPECT_TRUE(governor.CheckBudget(engine.ctx, 7, "a").MustStop());
  EXPECT_FALSE(Loops().IsProjectRunning(kProject));
  EXPECT_EQ(Get("/config").Ok()["status"], "paused");

  // The higher budget releases the loop within this request, since 10 of 100 is spent, so the
  // checks need no wait.
  engine.api().Put("/resource/budget", {{"daily_budget", 100}}).Ok();
  EXPECT_TRUE(Loops().IsProjectRunning(kProject));
  EXPECT_EQ(Get("/config").Ok()["status"], "active");
}

TEST_F(RoundsTest, NewTasksAreSpreadOverTheWorkersOfThePostThatTheyName) {
  for (const char* id : {"ann", "bob"}) {
    engine.Insert(model::Agent{
        .agent_id = id, .project_id = kProject, .name = id, .role = "dev", .type = "worker"});
  }
  // "BOB" stands for the post that bob holds, not for bob himself, and case does not matter. Task
  // a therefore goes to ann, the first worker of dev, and task b to bob, the next. Nobody holds
  // "sales", so task c is left without a worker.
  llm.Next(
      R"({"sub_tasks": [{"title": "a", "agent_role": "BOB"}, {"title": "b", "agent_role": "dev"},
                             {"title": "c", "agent_role": "sales"}]})");
  const auto& projects = engine.Get<wiring::AutoOps>().projects;
  EXPECT_THAT(test::Pluck(MUST(projects.AIAnalyzeTask(engine.ctx, kProject, "开店")), "role_id"),
              ElementsAre("ann", "bob", IsEmpty()));
}

TEST(ProjectLoopsTest, ACrashEndsOnlyItsOwnLoop) {
  // Declared before the loops, so that it outlives them: the crash callback refers to it from a
  // background task.
  std::atomic<int> crashes = 0;
  ProjectLoops loops(
      {.run_round = [](const Context&, const std::string& project, auto&) -> Result<void> {
         if (project == "bad") throw std::runtime_error("boom");
         // An error that is returned is logged, and the loop goes on to its next round. Only the
         // exception above ends a loop.
         return Error("an ordinary failure");
       },
       .on_crash = [&](const std::string&, const Error&) { ++crashes; }},
      SystemClock(), 1ms);
  ASSERT_OK(loops.Run("good"));
  ASSERT_OK(loops.Run("bad"));
  ASSERT_TRUE(test::Eventually([&] { return crashes == 1; }));
  // Needs no further wait, because the loop is taken out of the map before `on_crash` is called.
  EXPECT_FALSE(loops.IsRunning("bad"));
  EXPECT_TRUE(loops.IsRunning("good"));
}

}  // namespace
}  // namespace loom::corvane::autoops
