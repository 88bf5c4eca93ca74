#include "corvane/tools/local/local_tools.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "base/os/file.h"
#include "corvane/llm/attribution/attribution.h"
#include "testing/basics/assertions.h"
#include "testing/basics/marked_processes.h"
#include "testing/basics/temp_dir.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::tools {
namespace {

using ::testing::AllOf, ::testing::EndsWith, ::testing::HasSubstr, ::testing::Not,
    ::testing::StartsWith;

// Project 7 holds the shared directory "project", and project 8 works in "project/8".
class LocalToolsTest : public ::testing::Test {
 protected:
  LocalToolsTest() {
    dir_.Write("project/.project-owner", "7");
    dir_.Write("project/8/secret.txt", "theirs");
    RegisterLocalTools(registry_, sandbox_,
                       {.command_timeout = 2s,
                        .kestrix_binary = dir_.WriteScript(
                            "kestrix", R"(printf '%s|' "$PWD" "$@" "${AGENT_KEY-unset}")"),
                        .kestrix_env = {"AGENT_KEY=own-key"}});
  }

  // The result, or "refused: " and the error.
  std::string Call(std::string_view tool, const Json& arguments, std::string project = "7") const {
    const auto ctx = Context::Background().With(llm::RunScope{std::move(project)});
    const auto result = registry_.Execute(ctx, tool, arguments.Encode());
    return result ? *result : "refused: " + result.error().text();
  }

  std::string Shell(std::string_view command, std::string_view workdir = "") const {
    return Call("execute_command", {{"command", command}, {"workdir", workdir}});
  }

  const test::TempDir dir_;
  const Sandbox sandbox_{dir_.path()};
  llm::ToolRegistry registry_;
};

TEST_F(LocalToolsTest, WorksInsideTheProjectsDirectory) {
  EXPECT_EQ(Call("write_file", {{"path", "a/b.txt"}, {"content", "你好"}}),
            fmt::format("File written: {} (6 bytes)", dir_.Path("project/a/b.txt")));
  EXPECT_EQ(Call("read_file", {{"path", "a/b.txt"}}), "你好");
  EXPECT_EQ(Call("list_files", {{"path", "a"}}), "[file] b.txt (6 bytes)\n");
  EXPECT_EQ(Shell("cat ../a/b.txt; echo ! >&2", "a"), "你好!\n");
  EXPECT_EQ(Shell("echo no; exit 2"),
            "Command: echo no; exit 2\nExit error: exit status 2\nOutput:\nno\n");
  EXPECT_EQ(Call("run_kestrix", {{"goal", "fix it"}}, "8"),
            dir_.Path("project/8") + "|--auto-run|-p|fix it|own-key|");
}

TEST_F(LocalToolsTest, ListsToALimitedDepthWithoutOtherProjects) {
  dir_.Write("project/a/b/c/d/e/f/deep.txt", "");
  EXPECT_THAT(
      Call("list_files", {{"recursive", true}}),
      AllOf(StartsWith("[dir] .\n"), EndsWith("[dir] a/b/c/d/e/f\n"), Not(HasSubstr("secret"))));
  for (const std::string_view missing : {"none", "none/deeper"}) {
    EXPECT_EQ(Call("list_files", {{"path", missing}, {"recursive", true}}), "") << missing;
    EXPECT_THAT(Call("list_files", {{"path", missing}}), StartsWith("refused: read dir: "))
        << missing;
  }
  EXPECT_THAT(Call("list_files", {{"recursive", "yes"}}), StartsWith("refused: parse arguments: "));
  EXPECT_OK(registry_.Execute(Context::Background().With(llm::RunScope{"7"}), "list_files", ""));
}

TEST_F(LocalToolsTest, RefusesWhatLeavesTheProjectAndRunsNothing) {
  std::filesystem::create_directory_symlink("/etc", dir_.Path("project/out"));
  EXPECT_THAT(Call("read_file", {{"path", "x"}}, ""), HasSubstr("本轮运行未绑定项目归属"));
  EXPECT_THAT(Call("read_file", {{"path", "8/secret.txt"}}), HasSubstr("sibling project bucket"));
  EXPECT_THAT(Call("read_file", {{"path", "out/passwd"}}), HasSubstr("escapes workspace root"));
  EXPECT_THAT(Call("write_file", {{"path", "../x"}}, "8"), HasSubstr("escapes workspace root"));
  EXPECT_THAT(Shell("touch ran", "/tmp"), HasSubstr("escapes workspace root"));
  for (const std::string rest : {"; cat /etc/passwd", "\ncat /etc/passwd"}) {
    EXPECT_THAT(Shell("touch ran" + rest), StartsWith("refused: 命令式读取越界"));
  }
  for (const std::string rest : {"; echo x > /etc/y", "; echo x>/etc/y", "; echo x >| /etc/y",
                                 "; echo x >&/etc/y", "; rm 2>&1 8/secret.txt"}) {
    EXPECT_THAT(Shell("touch ran" + rest), StartsWith("refused: 命令式写入越界"));
  }
  EXPECT_FALSE(dir_.Exists("project/ran"));
  EXPECT_THAT(Shell("touch ../8/x", "sub"), HasSubstr("sibling project bucket"));
}

TEST_F(LocalToolsTest, RefusesAProjectDirectoryThatLinksOutOfTheBase) {
  const test::TempDir outside;
  std::filesystem::create_directory_symlink(outside.path(), dir_.Path("project/9"));
  EXPECT_THAT(Call("write_file", {{"path", "x"}}, "9"), HasSubstr("越出工作区基座"));
}

TEST_F(LocalToolsTest, RunsAndLogsWhatItCannotJudge) {
  const test::LogCapture logs;
  EXPECT_THAT(Shell("ls /usr/share /e?c > /dev/null; basename /opt/x.cfg"), EndsWith("x.cfg\n"));
  EXPECT_EQ(logs.Find("ISSUE-W4-65").value().fields["path_form"], "/e?c");
  EXPECT_EQ(logs.Find("ISSUE-W4-69").value().fields["shell_uncovered"], "1");
}

TEST_F(LocalToolsTest, EndsAnEndlessCommandWithItsDescendants) {
  const std::string mark = test::NewProcessMark();
  const std::string result = Shell(fmt::format("(exec -a {} sleep 100) & yes 好", mark));
  const auto [head, output] = SplitOnce(result, "\nOutput:\n").value();
  EXPECT_THAT(head, HasSubstr("\nExit error: "));
  EXPECT_EQ(output, Repeat("好\n", 12'500) + "\n... [output truncated]");
  EXPECT_TRUE(test::Eventually([&] { return !test::MarkedProcessRuns(mark); }));
}

TEST_F(LocalToolsTest, CutsFilesBetweenCharactersAndRepairsThem) {
  const std::string full(100'000, 'a');
  dir_.Write("project/full", full);
  dir_.Write("project/long", Repeat("好", 40'000));
  dir_.Write("project/broken", "a\xff");
  EXPECT_EQ(Call("read_file", {{"path", "full"}}), full);
  EXPECT_EQ(Call("read_file", {{"path", "long"}}), Repeat("好", 33'333) + "\n... [file truncated]");
  EXPECT_EQ(Call("read_file", {{"path", "broken"}}), "a\uFFFD");
}

}  // namespace
}  // namespace loom::corvane::tools
