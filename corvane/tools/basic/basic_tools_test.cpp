#include <filesystem>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "base/os/file.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::tools {
namespace {

using ::testing::ContainsRegex, ::testing::EndsWith, ::testing::HasSubstr, ::testing::Not,
    ::testing::StartsWith;

class BasicToolsTest : public ::testing::Test {
 protected:
  // The tool's result or its failure.
  std::string Call(const char* tool, const Json& arguments, const char* project = "7") {
    const llm::ToolCall call{.id = "c", .function = {tool, arguments.Encode()}};
    const Json body{{"tool_calls", std::vector{call}}};
    return engine.api({.project_id = project})
        .Post("/llm/tools/execute", body)
        .Ok()[0]["content"]
        .String();
  }

  test::ModelServer model;
  test::TestEngine engine{model.AsProvider([](auto& config) {
    test::TestEngine::AsHost(config);
    test::TestEngine::AllowLoopback(config);
  })};
};

TEST_F(BasicToolsTest, FilesAreWrittenReadAndListed) {
  EXPECT_THAT(Call("file_write", {{"path", "a/b.md"}, {"content", "一\n二\n"}}),
              EndsWith("(8 bytes)"));
  EXPECT_EQ(Call("file_read", {{"path", "a/b.md"}, {"start_line", 2}}), "     2\t二\n     3\t\n");
  EXPECT_THAT(Call("file_read", {{"path", "a/b.md"}, {"start_line", 4}}),
              EndsWith("start_line 4 exceeds total lines 3"));

  Call("file_write", {{"path", "a/big.txt"}, {"content", Repeat("x\n", 102401)}});
  EXPECT_THAT(Call("file_read", {{"path", "a/big.txt"}}),
              HasSubstr("200\tx\n\n[文件较大 (204802 bytes)，仅显示前 200 行，共 102402 行。"));
  EXPECT_EQ(Call("file_list", {{"dir", "a"}, {"pattern", "*.md"}}), "[     8] b.md\n\n共 1 项");

  // Named by the path that the call gave, as the file that could not be read.
  const std::string unread = Call("file_read", {{"path", "a"}});
  EXPECT_THAT(unread, HasSubstr("read file: read " + engine.dir.Path("work/project/a")));
  EXPECT_THAT(unread, Not(HasSubstr("/proc/")));
}

TEST_F(BasicToolsTest, NoPathLeavesTheProject) {
  Call("file_write", {{"path", "ours"}});
  Call("file_write", {{"path", "theirs"}}, "8");
  std::filesystem::create_directory_symlink(engine.dir.path(),
                                            engine.dir.Path("work/project/8/out"));

  for (const std::string& path :
       {std::string("../x"), engine.dir.Path("x"), std::string("out/x")}) {
    EXPECT_THAT(Call("file_write", {{"path", path}}, "8"), HasSubstr("blocked: ")) << path;
  }
  EXPECT_THAT(Call("file_read", {{"path", "8/theirs"}}), HasSubstr("blocked: "));
  EXPECT_FALSE(engine.dir.Exists("x") || engine.dir.Exists("work/project/x"));
  EXPECT_THAT(Call("file_list", {{"dir", "."}, {"pattern", "[^.]*"}}), "[     0] ours\n\n共 1 项");
}

TEST_F(BasicToolsTest, CommandsAreScreenedCutAndEndedWithTheirChildren) {
  EXPECT_THAT(Call("cmd_exec", {{"command", "pwd; exit"}, {"args", Json::Array({"2"})}}),
              ::testing::ContainsRegex("/work/project\n\n---\n.*, exit error: exit status 2$"));
  EXPECT_THAT(Call("cmd_exec", {{"command", "yes | head -c 5000"}}),
              StartsWith(Repeat("y\n", 2000) + "\n...[输出截断，共 5000 字符]"));
  for (const auto* line : {"touch ran; rm -rf /no-such-directory", "touch ran; d^el x"}) {
    EXPECT_THAT(Call("cmd_exec", {{"command", line}}), HasSubstr("blocked: "));
  }
  EXPECT_FALSE(engine.dir.Exists("work/project/ran"));

  const auto words =
      SplitWords(Call("cmd_exec", {{"command", "sleep 600 & echo $!; wait"}, {"timeout", 1}}));
  EXPECT_EQ(words.back(), "killed");
  EXPECT_TRUE(test::Eventually(
      [&] { return os::ReadFile("/proc/" + words.front() + "/cmdline").value_or("").empty(); }));
}

TEST_F(BasicToolsTest, AnyHttpAnswerIsAResult) {
  test::LoopbackServer site;
  site.On("POST /a", http::TextReply(404, std::string(100000, 'x')));
  const Json request{{"method", "post"}, {"url", site.url("/a")}, {"headers", {{"x-n", 5}}}};
  EXPECT_EQ(Call("http_request", request), "Status: 404 404 Not Found\n---\n" +
                                               std::string(8000, 'x') +
                                               "\n...[响应截断，共 100000 字符]");
  EXPECT_EQ(site.Await().front().headers.Get("X-N"), "5");
  EXPECT_THAT(Call("http_request", {{"url", "file:///etc/passwd"}}), HasSubstr("create request: "));
}

// Every way to write this machine's address, against stand-ins that must hear nothing until the
// setting allows them.
TEST_F(BasicToolsTest, ReachesThisMachineOnlyWhereTheSettingAllowsIt) {
  test::LoopbackServer site;
  test::LoopbackServer site6("::1");
  site.On("/*", Json::Object());
  site6.On("/*", Json::Object());
  const std::string port = std::to_string(site.port());
  std::vector<std::string> urls = {site6.url("/")};
  for (const std::string host : {"127.0.0.1", "localhost", "127.1", "2130706433", "0x7f000001"}) {
    urls.push_back("http://" + host + ":" + port + "/");
  }

  engine.config.outbound.allowed_hosts.clear();
  engine.Restart();
  for (const std::string& url : urls) {
    EXPECT_THAT(Call("http_request", {{"url", url}}),
                ContainsRegex("^tool execution error: http request: .* is blocked$"))
        << url;
  }
  site.On("/away", {http::EmptyReply(302), {{"Location", site6.url("/in")}}});
  engine.config.outbound.allowed_hosts = {"127.0.0.1"};
  engine.Restart();
  EXPECT_THAT(Call("http_request", {{"url", site.url("/away")}}), HasSubstr("is blocked"));
  EXPECT_TRUE(site6.Requests().empty());

  engine.config.outbound.allowed_hosts = {"127.0.0.1", "[::1]"};
  engine.Restart();
  for (const std::string& url : urls) {
    EXPECT_THAT(Call("http_request", {{"url", url}}), StartsWith("Status: 200 200 OK")) << url;
  }
  EXPECT_EQ(site.Requests("GET /").size(), 5);
  EXPECT_EQ(site6.Requests().size(), 1);
}

TEST_F(BasicToolsTest, ASubCallIsBilled) {
  model.Next("答案");
  EXPECT_EQ(Call("llm_invoke", {{"prompt", "问题"}}), "答案");
  const Json bill =
      MUST(engine.Rows<model::TokenBillingRecord>().Where("project_id = '7'").First());
  EXPECT_THAT(bill.Encode(), HasSubstr("direct:tool_llm_invoke"));
}

}  // namespace
}  // namespace loom::corvane::tools
