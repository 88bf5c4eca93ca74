/*
 * Runs real programs, mostly bash and sleep, and checks what becomes of them: their output, exit
 * codes, open descriptors, descendants and memory. Tests that need only the result go through
 * os::Run; those that cancel, interrupt or abandon a child hold a Process themselves. The deaths
 * of descendants are awaited through /proc, because a kill takes effect only some time after it is
 * sent. The last tests cover line splitting, stop signals and the tail of error output, which need
 * no child.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "base/core/text.h"
#include "base/os/descriptor_posix.h"
#include "base/os/file.h"
#include "base/os/line_splitter.h"
#include "base/os/run.h"
#include "base/os/shell.h"
#include "base/os/signals.h"
#include "testing/basics/assertions.h"
#include "testing/basics/marked_processes.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

using test::ErrorText;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const Context kCtx = Context::Background();

Command Shell(std::string script) { return {.program = "bash", .args = {"-c", std::move(script)}}; }

// A killed process stays in /proc as a zombie until its parent reaps it, so the state Z, which
// follows the name in parentheses, counts as dead too.
bool EventuallyDead(const std::string& pid) {
  return test::Eventually([&] {
    const auto status = ReadFile("/proc/" + pid + "/stat");
    return !status || status->contains(") Z ");
  });
}

TEST(Run, PassesArgumentsInputDirectoryAndEnvironment) {
  const test::TempDir dir;
  dir.Write("here", "file\n");
  const RunResult result = os::Run(
      kCtx, {
                .program = "bash",
                .args = {"-c", R"(echo "$0|$HOME|$EXTRA"; cat here; wc -c; echo oops >&2; exit 3)",
                         "a b;$x"},
                .dir = dir.path(),
                .env = {"HOME=/other", "EXTRA=1", "EXTRA=2"},
                .input = std::string(1'000'000, 'x'),
            });
  // The argument after the script becomes bash's $0, and its space, semicolon and dollar sign
  // arrive untouched. The million bytes of input are more than a pipe holds by default, and wc
  // counts them all.
  EXPECT_EQ(result.out.text, "a b;$x|/other|2\nfile\n1000000\n");
  EXPECT_EQ(result.err.text, "oops\n");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(ErrorText(result.outcome), "exit status 3");
}

TEST(Run, CombinesOutputInOrderOrSendsItToAFile) {
  Command command = Shell("echo 1; echo 2 >&2; echo 3");
  command.combine_output = true;
  EXPECT_EQ(os::Run(kCtx, command).out.text, "1\n2\n3\n");

  const test::TempDir dir;
  // combine_output is still set from above, and the older text must be gone afterwards.
  command.output_file = dir.Write("server.log", "what an earlier run wrote");
  EXPECT_OK(os::Run(kCtx, command).outcome);
  EXPECT_EQ(dir.Read("server.log"), "1\n2\n3\n");
}

TEST(Run, ReportsWhyAProgramDidNotStart) {
  EXPECT_EQ(ErrorText(os::Run(kCtx, {.program = "no-such-tool"}).outcome),
            R"(exec: "no-such-tool": executable file not found in $PATH)");
  EXPECT_THAT(ErrorText(os::Run(kCtx, {.program = "true", .dir = "/no/such"}).outcome),
              StartsWith("chdir"));
  // The explicit length keeps the NUL inside the argument. Passed on as a C string it would
  // silently become "a", so the start has to fail.
  EXPECT_FALSE(os::Run(kCtx, {.program = "true", .args = {std::string("a\0b", 3)}}).outcome);
}

TEST(Run, LeaksNoDescriptor) {
  // Opened without O_CLOEXEC, so a plain fork and exec would hand it on.
  const Descriptor inheritable(open("/dev/null", O_RDONLY));
  // $$ names bash, whose descriptors are listed rather than those of ls, which has the directory
  // itself open. The final true keeps bash from replacing itself with ls.
  EXPECT_EQ(os::Run(kCtx, Shell("ls /proc/$$/fd; true")).out.text, "0\n1\n2\n");
}

TEST(Run, EndlessOutputStaysWithinItsBound) {
  // The output passes its 1000 bytes long before the 500 ms are over, yet the child is ended by
  // the deadline, not by the bound.
  const RunResult result = os::Run(kCtx.WithTimeout(500ms), {.program = "yes"}, 1000);
  EXPECT_EQ(result.out.text.size(), 1000u);
  EXPECT_TRUE(result.out.truncated());
  EXPECT_EQ(ErrorText(result.outcome), "signal: killed");
  EXPECT_TRUE(result.outcome.error().Is(ErrorKind::kDeadline));
  EXPECT_EQ(result.exit_code, -1);
}

// The shell reads the commands from a descriptor, so that no command line holds them, and its
// standard input stays the command's.
TEST(ShellCommand, HandsTheShellItsCommandsOnNoCommandLine) {
  // The script's read takes "hello" from the command's input, which shows that the commands come
  // from elsewhere; $# is 0 because no argument follows the script.
  Command command = ShellCommand("read line; echo \"got $line\"\necho 'on' \"$#\"; exit 4");
  command.input = "hello\nrest\n";
  const RunResult run = os::Run(kCtx, command);
  EXPECT_EQ(run.out.text, "got hello\non 0\n");
  EXPECT_EQ(run.exit_code, 4);

  const test::TempDir dir;
  const std::string mark = test::NewProcessMark();
  // The mark is only an argument of the no-op ":". Once the file "started" exists, the shell has
  // read past it, so the checks below do not run too early.
  command = ShellCommand(fmt::format(": {}; touch started; sleep 60", mark));
  command.dir = dir.path();
  Process running = MUST(Process::Start(command));
  ASSERT_TRUE(test::Eventually([&] { return dir.Exists("started"); }));
  EXPECT_EQ(ReadFile(fmt::format("/proc/{}/cmdline", running.pid())).value_or(""),
            std::string("/bin/sh\0/dev/fd/3\0", 18));
  EXPECT_FALSE(test::MarkedProcessRuns(mark));
  EXPECT_OK(running.KillTree());
}

TEST(Process, CancellingEndsGrandchildrenAlsoInOtherSessions) {
  // setsid moves the second sleep to a session and process group of its own, where a signal to the
  // child's group would not reach it.
  Process process =
      MUST(Process::Start(Shell("sleep 600 & a=$!; setsid sleep 600 & echo $a $!; wait")));
  const Canceller canceller;
  std::vector<std::string> grandchildren;
  // Cancels from within the sink, on the thread that is in Wait, once the numbers of both
  // grandchildren are known.
  const auto note_and_cancel = [&](std::string_view pids) {
    grandchildren = SplitWords(pids);
    canceller.Cancel();
  };
  const ExitStatus status = process.Wait(canceller.context(), {.on_stdout = note_and_cancel});
  EXPECT_TRUE(status.outcome.error().Is(ErrorKind::kCancelled));
  ASSERT_EQ(grandchildren.size(), 2u);
  for (const std::string& pid : grandchildren) EXPECT_TRUE(EventuallyDead(pid));
  EXPECT_OK(process.KillTree());
}

TEST(Process, KillsDescendantsThatHoldTheOutputOpen) {
  // The shell ends at once with code 0, but its sleep has inherited the output. The kill after 50
  // ms therefore strikes only the descendant, and the outcome stays a success.
  Process process = MUST(Process::Start(Shell("sleep 600 & echo $!")));
  std::string pid;
  const ExitStatus status = process.Wait(
      kCtx, {.on_stdout = [&](std::string_view text) { pid += text; }, .drain_timeout = 50ms});
  EXPECT_OK(status.outcome);
  EXPECT_EQ(status.drain, ExitStatus::Drain::kAfterTreeKill);
  EXPECT_TRUE(EventuallyDead(Trim(pid)));
}

TEST(Process, EndsOnInterruptAndOnDestruction) {
  const Command sleeper{.program = "sleep", .args = {"600"}};
  Process process = MUST(Process::Start(sleeper));
  ASSERT_OK(process.Interrupt());
  EXPECT_EQ(ErrorText(process.Wait(kCtx).outcome), "signal: interrupt");

  // The temporary Process is destroyed at the end of this statement, which must kill the sleeper.
  const int abandoned = MUST(Process::Start(sleeper)).pid();
  EXPECT_TRUE(EventuallyDead(std::to_string(abandoned)));
}

TEST(Process, MeasuresWhatItHolds) {
  const size_t before = MUST(PrivateMemoryBytes(getpid()));
  // Filling the 64 MiB touches each page, so that they count as resident. The check asks for 60
  // MiB to leave room for memory freed in between, and the search for 'y' uses the block after the
  // second measurement, which keeps it alive until then.
  const std::string block(size_t{64} << 20, 'x');
  const size_t after = MUST(PrivateMemoryBytes(getpid()));
  EXPECT_EQ(block.find('y'), std::string::npos);
  EXPECT_GE(after, before + (size_t{60} << 20));
  EXPECT_THAT(ErrorText(PrivateMemoryBytes(-1)), ::testing::HasSubstr("/proc/-1/status"));
}

TEST(LineSplitter, JoinsPiecesAndStopsAtAnOverlongLine) {
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  // The line end "\r\n" is split between two pieces and still comes off whole, and "last", which
  // has no line end, is delivered too.
  LineSplitter splitter(5, collect);
  for (const auto* piece : {"a", "b\r", "\n\nlast"}) splitter.Feed(piece);
  EXPECT_OK(splitter.Finish());

  // "12345" just fits the limit of 5. "123" and "456" join to 6 characters, which stops the
  // splitter, so "lost" is not delivered.
  LineSplitter overrun(5, collect);
  for (const auto* piece : {"12345\n123", "456\nlost\n"}) overrun.Feed(piece);
  EXPECT_TRUE(overrun.Finish().error().Is(kErrLineTooLong));
  EXPECT_THAT(lines, ElementsAre("ab", "", "last", "12345"));
}

TEST(StopSignal, IsKeptUntilSomeoneWaits) {
  // Shows that no signal is pending before the two are raised, at a time when nobody waits.
  EXPECT_TRUE(WaitForStopSignal(kCtx.WithTimeout(10ms)).error().Is(ErrorKind::kDeadline));
  std::raise(SIGTERM);
  std::raise(SIGTERM);
  EXPECT_EQ(MUST(WaitForStopSignal(kCtx)), "terminated");
}

TEST(ErrorOutputTail, KeepsTheLastLinesWithTextWithinItsBound) {
  const std::string long_line(3000, 'x');
  const struct {
    std::string err;
    std::string tail;
  } cases[] = {
      {"", ""},
      {"\n  \n", ""},
      {"one\r\n\n  two  \n\n", "one\ntwo"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n",
       "3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14"},
      {"start\n" + long_line, long_line.substr(0, kErrorTailBytes)},
      // Cut at a character, never inside one.
      {"\u00e9" + std::string(kErrorTailBytes - 1, 'y'), std::string(kErrorTailBytes - 1, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.substr(0, 40));
    EXPECT_EQ(ErrorOutputTail(c.err), c.tail);
  }
}

}  // namespace
}  // namespace loom::os
