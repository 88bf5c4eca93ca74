#include <gmock/gmock.h>

#include "base/http/stream.h"
#include "base/os/directory.h"
#include "corvane/model/llm_call_log.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using test::ModelReply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LLMHandlerTest : public ::testing::Test {
 protected:
  auto Billed() const {
    return MUST(engine_.Rows<model::TokenBillingRecord>()
                    .Order("id")
                    .Select("project_id || ' ' || log_ref")
                    .Scan<std::string>());
  }

  const Json question_{{"messages", Json::Array({llm::UserMessage("hi")})}, {"project_id", "99"}};
  test::ModelServer model_;
  test::TestEngine engine_{
      model_.AsProvider([](config::Config& config) { config.server.write_timeout = 300ms; })};
  const test::ApiClient api_ = engine_.api();
};

TEST_F(LLMHandlerTest, StreamsEachFrameAtOnceAndOutlastsTheWriteTimeout) {
  const Canceller first_frame_seen;
  model_.server().Once(
      "/chat/completions",
      [seen = first_frame_seen.context()](http::Request& request) -> Result<http::Reply> {
        http::EventStream events(request);
        TRY(events.Relay("data: {\"choices\":[{\"delta\":{\"content\":\"你\"}}]}\n\n"));
        seen.Wait();
        request.context().WithTimeout(700ms).Wait();
        TRY(events.Relay("data: [DONE]\n\n"));
        return events.Finish();
      });
  auto events = api_.PostEvents("/llm/stream?use_registered_tools=true", question_);
  EXPECT_EQ(events.Next().value().data, Json({{"content", "你"}, {"model", "deepseek-v4-pro"}}));
  first_frame_seen.Cancel();
  EXPECT_EQ(events.Await("done").text, "{}");

  EXPECT_THAT(std::string(events.headers().Get("Content-Type")),
              ::testing::StartsWith("text/event-stream"));
  EXPECT_EQ(events.headers().Get("Cache-Control"), "no-cache");
  EXPECT_EQ(events.headers().Get("Connection"), "keep-alive");
  EXPECT_EQ(events.headers().Get("X-Accel-Buffering"), "no");
  EXPECT_EQ(model_.Call().json["tools"].size(), api_.Get("/llm/tools").Ok().size());
  EXPECT_THAT(Billed(), ElementsAre("7 est:direct:http_llm_stream"));
}

TEST_F(LLMHandlerTest, AClientThatLeavesIsStillBilled) {
  model_.Next(ModelReply("半句").ThenHang());
  api_.PostEvents("/llm/stream", question_).Next();
  ASSERT_TRUE(test::Eventually([&] { return !Billed().empty(); }));
  EXPECT_EQ(MUST(engine_.Rows<model::LLMCallLog>().First()).status, "interrupted");
}

TEST_F(LLMHandlerTest, CollectsAnAnswerAndReportsFailures) {
  model_.Next(ModelReply::Deltas({"a", "b"}).Calling("f"));
  const Json answer = api_.Post("/llm/chat", question_).Ok();
  EXPECT_EQ(answer["content"], "ab");
  EXPECT_EQ(answer["tool_calls"][0]["function"]["arguments"], "{}");
  EXPECT_EQ(answer["usage"]["total_tokens"], 120);

  model_.Always(ModelReply("半").ThenBreak());
  EXPECT_EQ(api_.Post("/llm/chat", question_).Summary(), "500 5000 sse scan error: unexpected EOF");
  EXPECT_THAT(test::EventNames(api_.PostEvents("/llm/stream", question_).ReadAll()),
              ElementsAre("", "error"));
  model_.Always(ModelReply::Refusal(503));
  EXPECT_THAT(api_.Post("/llm/stream", question_).Summary(),
              ::testing::StartsWith("500 5000 LLM 调用失败: "));
  EXPECT_EQ(api_.Post("/llm/chat", Json::Object()).Summary(), "400 1001 messages 不能为空");

  EXPECT_THAT(Billed(), ElementsAre("7 direct:http_llm_chat", "7 est:direct:http_llm_chat",
                                    "7 est:direct:http_llm_stream"));
  EXPECT_EQ(api_.Get("/llm/stats").Ok()["deepseek"]["consecutive_fails"], 3);
}

TEST_F(LLMHandlerTest, RunsToolsInTheVerifiedProject) {
  const llm::ToolCall call{
      "c1", "function", {"execute_command", R"({"command": "echo hi | tee made"})"}};
  EXPECT_EQ(api_.Post("/llm/tools/execute", {{"tool_calls", Json::Array({call})}}).Ok(),
            Json::Array({llm::ToolMessage("c1", "hi\n")}));
  EXPECT_EQ(engine_.dir.Read("work/project/.project-owner"), "7");
  EXPECT_TRUE(engine_.dir.Exists("work/project/made"));
  EXPECT_EQ(api_.Post("/llm/tools/execute", Json::Object()).code, 5000);
}

// A project's folder bounded at 8 MiB, and the tools through which a model writes there.
class DiskBoundTest : public ::testing::Test {
 protected:
  std::string Tool(std::string_view name, const Json& arguments) const {
    const llm::ToolCall call{"c1", "function", {std::string(name), arguments.Encode()}};
    const Json answer = api_.Post("/llm/tools/execute", {{"tool_calls", Json::Array({call})}}).Ok();
    return answer[0]["content"].String();
  }
  std::string Write(std::string_view path, size_t bytes) const {
    return Tool("write_file", {{"path", path}, {"content", std::string(bytes, 'x')}});
  }
  std::string Command(std::string_view line) const {
    return Tool("execute_command", {{"command", line}});
  }
  int64_t Size(std::string_view name) const {
    return os::Stat(engine_.dir.Path("work/project/" + std::string(name))).value().size;
  }

  test::TestEngine engine_{[](config::Config& config) { config.agent.max_disk = 8 << 20; }};
  const test::ApiClient api_ = engine_.api();
};

TEST_F(DiskBoundTest, TheEnginesOwnWritesStopAtTheBoundAndWriteNothingPastIt) {
  EXPECT_THAT(Write("a", 3 << 20), HasSubstr("File written"));
  EXPECT_THAT(Write("deep/b", 3 << 20), HasSubstr("File written"));
  // A file that would take the folder past its bound is not made, nor its folder.
  const std::string refused = Write("deeper/c", 3 << 20);
  EXPECT_THAT(refused, HasSubstr("past `agent.max_disk` (8.0 MiB): nothing was written"));
  EXPECT_THAT(refused, HasSubstr("of project 7 holds 6.0"));
  EXPECT_FALSE(engine_.dir.Exists("work/project/deeper"));
  // Nor does a file grow past it; one that shrinks, or keeps what it takes, is written.
  EXPECT_THAT(Write("a", 6 << 20), HasSubstr("past `agent.max_disk` (8.0 MiB"));
  EXPECT_EQ(Size("a"), 3 << 20);
  EXPECT_THAT(Write("a", 3 << 20), HasSubstr("File written"));
  EXPECT_THAT(Write("a", 1 << 20), HasSubstr("File written"));
  EXPECT_EQ(Size("a"), 1 << 20);
  EXPECT_THAT(Write("c", 3 << 20), HasSubstr("File written"));
  // The other family of tools is held alike.
  EXPECT_THAT(Tool("file_write", {{"path", "d"}, {"content", std::string(2 << 20, 'x')}}),
              HasSubstr("past `agent.max_disk` (8.0 MiB"));
  EXPECT_FALSE(engine_.dir.Exists("work/project/d"));
}

// What a write takes of the disk is more than its bytes: the blocks of its file and of each folder
// that it makes on the way.
TEST_F(DiskBoundTest, TheEnginesOwnWritesCountTheBlocksOfTheFoldersTheyMake) {
  EXPECT_THAT(Write("a", 7 << 20), HasSubstr("File written"));
  std::string deep;
  for (int level = 0; level < 300; ++level) deep += "d/";
  const std::string refused = Write(deep + "f", 1);
  EXPECT_THAT(refused, HasSubstr("past `agent.max_disk` (8.0 MiB): nothing was written"));
  EXPECT_FALSE(engine_.dir.Exists("work/project/d"));
  EXPECT_THAT(Write("d/d/f", 1), HasSubstr("File written"));
}

TEST_F(DiskBoundTest, ACommandFreesTheFolderPastItsBoundAndTheNextRunsAsUsual) {
  // No file may be larger than the bound, and the folder is past it.
  EXPECT_THAT(Command("head -c 12M /dev/zero >a"), HasSubstr("past `agent.max_disk` (8.0 MiB"));
  const int64_t held = Size("a");
  // Past it, a command may only remove, and says so beside its own output.
  const std::string appended = Command("echo more >>a; echo tried");
  EXPECT_THAT(appended, HasSubstr("tried"));
  EXPECT_THAT(appended, HasSubstr("past `agent.max_disk` (8.0 MiB, 8388608 bytes): until it holds "
                                  "less, a command there may only remove files"));
  EXPECT_EQ(Size("a"), held);
  EXPECT_THAT(Write("e", 1), HasSubstr("past `agent.max_disk` (8.0 MiB"));
  const std::string removed = Command("rm a && echo removed");
  EXPECT_THAT(removed, HasSubstr("removed"));
  EXPECT_THAT(removed, HasSubstr("may only remove files"));
  EXPECT_FALSE(engine_.dir.Exists("work/project/a"));
  EXPECT_EQ(Command("echo ok >ok && cat ok"), "ok\n");
}

}  // namespace
}  // namespace loom::corvane::handler
