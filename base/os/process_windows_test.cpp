/*
 * Tests starting, feeding, measuring and ending processes on Windows, with this same binary as the
 * child. Child() builds a command that runs the binary again with a role in its environment; the
 * initializer of kPlaysChild acts on that role and never gets as far as the test runner, while a
 * run without one goes on to the tests. What a child prints is how a test learns its state, and
 * Running() asks the system itself whether a process number still lives.
 */
#include "base/os/wide_windows.h"
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <iostream>
#include <iterator>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/run.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

using test::ErrorText;

const Context kCtx = Context::Background();
constexpr auto kRole = "LOOM_TEST_CHILD";

// Started by the tests below with kRole set, this program plays the child before any test runs.
// "echo" prints its arguments, its directory, a variable and the size of its input, one a line;
// "sleep" waits for ever; "hold" fills 64 MiB, prints a line and waits; "parent" starts a sleeping
// child, prints its number and then sleeps too.
[[maybe_unused]] const bool kPlaysChild = [] {
  const auto role = LookupEnv(kRole);
  if (!role) return false;
  if (*role == "echo") {
    int count = 0;
    // No argv is at hand during static initialization, so the arguments are split from the raw
    // command line; index 0 is the program.
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) std::cout << Narrow(arguments[i]) << '\n';
    // Reads to the end of input, so the lines below come only once the parent has closed its side.
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    std::cout << WorkingDirectory().value_or("?") << '\n'
              << GetEnv("EXTRA") << '\n'
              << input.size() << '\n';
    std::cerr << "oops\n";
    std::exit(3);
  }
  if (*role == "hold") {
    // Filling with 'x' writes to every page, and the search for 'y' reads the whole block. The
    // line must be flushed, as the sleep never ends, and tells the parent that the memory is in
    // use.
    const std::string block(size_t{64} << 20, 'x');
    std::cout << block.find('y') << std::endl;
    Sleep(INFINITE);
  }
  // The grandchild is given its own role: one that took over "parent" would start yet another,
  // without end.
  if (*role == "parent") {
    auto child =
        Process::Start({.program = ExecutablePath().value(), .env = {"LOOM_TEST_CHILD=sleep"}});
    std::cout << child->pid() << std::endl;
    Sleep(INFINITE);
  }
  Sleep(INFINITE);
  return true;
}();

Command Child(std::string role, std::vector<std::string> args = {}) {
  return {.program = ExecutablePath().value(),
          .args = std::move(args),
          .env = {fmt::format("{}={}", kRole, role)}};
}

// A process that has ended can still be opened while someone holds a handle to it, so a wait of
// zero length decides: it times out only while the process runs. One that cannot be opened counts
// as not running.
bool Running(DWORD pid) {
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process.is_open() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

TEST(Run, PassesArgumentsInputDirectoryAndEnvironment) {
  const test::TempDir dir;
  const std::string folder = JoinPath(dir.path(), "文档");
  ASSERT_OK(MakeDirectory(folder));
  Command command = Child("echo", {"a b", R"(say "hi")", R"(C:\ends\)", "中文", ""});
  command.dir = folder;
  // Windows compares variable names without regard to case, so these two are one variable; the
  // child looks up EXTRA and must find the later value.
  command.env.insert(command.env.end(), {"EXTRA=1", "extra=二"});
  command.input = std::string(1'000'000, 'x');

  const RunResult result = os::Run(kCtx, command);
  EXPECT_EQ(ReplaceAll(result.out.text, "\r\n", "\n"),
            fmt::format("a b\nsay \"hi\"\nC:\\ends\\\n中文\n\n{}\n二\n1000000\n", folder));
  EXPECT_EQ(ReplaceAll(result.err.text, "\r\n", "\n"), "oops\n");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(ErrorText(result.outcome), "exit status 3");
}

TEST(Run, ReportsWhyAProgramDidNotStart) {
  const RunResult missing = os::Run(kCtx, {.program = "no-such-program"});
  EXPECT_TRUE(missing.outcome.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(missing.exit_code, -1);
}

TEST(Run, RefusesWhatABatchFileWouldReadAsCommands) {
  const test::TempDir dir;
  // In a batch file %~1 is the first argument without its surrounding quotes, so the two words
  // come back bare only if they arrived as one argument.
  const std::string script = dir.Write("tool.cmd", "@echo %~1\r\n");
  const RunResult plain = os::Run(kCtx, {.program = script, .args = {"plain words"}});
  EXPECT_OK(plain.outcome);
  EXPECT_EQ(ReplaceAll(plain.out.text, "\r\n", "\n"), "plain words\n");
  for (const std::string argument : {"a&calc", "%PATH%", "a\"b", "x|y", "^"}) {
    const RunResult refused = os::Run(kCtx, {.program = script, .args = {argument}});
    EXPECT_THAT(ErrorText(refused.outcome), ::testing::HasSubstr("unsafe for a batch file"))
        << argument;
  }
}

TEST(Process, CancellingEndsTheWholeTree) {
  auto parent = Process::Start(Child("parent"));
  ASSERT_OK(parent);
  std::string line;
  // The parent sleeps for ever, so only this deadline ends the wait; the grandchild's number must
  // be printed before it.
  Context ctx = kCtx.WithTimeout(3s);
  const ExitStatus status =
      parent->Wait(ctx, {.on_stdout = [&](std::string_view piece) { line += piece; }});
  EXPECT_TRUE(status.outcome.error().Is(ErrorKind::kDeadline));
  const DWORD grandchild = static_cast<DWORD>(std::stoul(line));
  EXPECT_TRUE(test::Eventually([&] { return !Running(grandchild); }));
}

TEST(Process, KillTreeEndsAChildThatWaitsForEver) {
  auto child = Process::Start(Child("sleep"));
  ASSERT_OK(child);
  const DWORD pid = static_cast<DWORD>(child->pid());
  EXPECT_TRUE(Running(pid));
  ASSERT_OK(child->KillTree());
  const ExitStatus status = child->Wait(kCtx);
  EXPECT_EQ(ErrorText(status.outcome), "signal: killed");
  EXPECT_FALSE(Running(pid));
}

TEST(Process, MeasuresWhatAChildCommits) {
  const Process idle = MUST(Process::Start(Child("sleep")));
  Process holding = MUST(Process::Start(Child("hold")));
  // Stays empty if the child never printed, which is told apart from a measurement that failed.
  std::optional<Result<size_t>> held;
  // Measures inside the callback, while the child still holds its block, then kills it so that the
  // wait ends before its ten seconds.
  std::ignore = holding.Wait(kCtx.WithTimeout(10s), {.on_stdout = [&](std::string_view) {
                               if (held) return;
                               held = PrivateMemoryBytes(holding.pid());
                               std::ignore = holding.KillTree();
                             }});
  ASSERT_TRUE(held.has_value());
  EXPECT_GE(MUST(*held), size_t{64} << 20);
  EXPECT_LT(MUST(PrivateMemoryBytes(idle.pid())), size_t{64} << 20);
  EXPECT_FALSE(PrivateMemoryBytes(-1).has_value());
}

}  // namespace
}  // namespace loom::os
