/*
 * Runs both providers against a loopback server and checks the two directions of the exchange.
 * Some tests look at the recorded requests: their members, their order and the exact text of long
 * messages. The others feed in a prepared stream or an error status and check the collected
 * answer. Read joins the two halves: it queues one reply, sends the request and collects the
 * stream.
 */
#include "corvane/llm/providers/chat_providers.h"

#include <gmock/gmock.h>

#include "corvane/llm/answer.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::llm {
namespace {

using test::ErrorText;
using ::testing::StartsWith;

class ChatProvidersTest : public ::testing::Test {
 protected:
  Answer Read(const Provider& provider, std::string body, const ChatRequest& request = {}) {
    server_.Once("/chat/completions", test::Answer::Streamed({std::move(body)}));
    // A call that does not start fails the test here; a stream that breaks off is left in the
    // answer's `outcome` for the test to look at.
    return CollectStream(MUST(provider.StreamChat(Context::Background(), request)));
  }

  test::LoopbackServer server_;
  // The members depend on each other in this order: the address comes from the server, and the
  // providers are built from the configuration. The extra slashes have to be trimmed for the path
  // to match.
  const config::LLMProviderConfig config_{.api_key = "key", .base_url = server_.url("//")};
  const std::shared_ptr<const Provider> deepseek_ = NewDeepSeekProvider(config_);
  const std::shared_ptr<const Provider> glm_ = NewGLMProvider(config_);
};

TEST_F(ChatProvidersTest, EachServiceGetsItsOwnDialect) {
  const ChatRequest request{.messages = {AssistantMessage(""),
                                         {.role = "assistant",
                                          .reasoning_content = "r",
                                          .tool_calls = {{"1", "function", {"f", "{}"}}}}},
                            .tools = {{.function = {"f", "d", Json::Object(), true}}},
                            .temperature = 0.2,
                            .thinking_enabled = true};
  // The empty reply makes the outcome an error, which does not matter here: the test reads what
  // was sent.
  Read(*deepseek_, "", request);
  Read(*glm_, "", request);

  const auto sent = server_.Requests();
  // The temperature is absent because thinking is on, and the first message is gone because it is
  // silent. The one with a tool call stays, with an empty content.
  EXPECT_EQ(sent[0].json, Json::ParseOrNull(R"({
    "model": "deepseek-v4-pro", "stream": true, "stream_options": {"include_usage": true},
    "max_tokens": 8192, "thinking": {"type": "enabled"}, "reasoning_effort": "high",
    "messages": [{"role": "assistant", "content": "", "reasoning_content": "r", "tool_calls": [
      {"id": "1", "type": "function", "function": {"name": "f", "arguments": "{}"}}]}],
    "tool_choice": "auto", "tools": [{"type": "function",
      "function": {"name": "f", "description": "d", "parameters": {}, "strict": true}}]})"));
  // The basic dialect ignores the thinking switch, so the temperature is sent after all.
  EXPECT_EQ(sent[1].json["temperature"], 0.2);
  // Searched in the raw text, so "reasoning" rules out both reasoning_content and
  // reasoning_effort.
  for (const auto* key : {"thinking", "reasoning", "strict"})
    EXPECT_FALSE(sent[1].body.contains(key)) << key;
}

// The messages are written one by one into the body: each in its place, with the silent
// assistant turns left out wherever they stand.
TEST_F(ChatProvidersTest, SendsEveryMessageInItsPlace) {
  const ChatRequest request{
      .model = "m",
      .messages = {UserMessage("a\"\n中"), AssistantMessage(""), ToolMessage("7", "b"),
                   AssistantMessage("c"), AssistantMessage("")}};
  Read(*glm_, "", request);
  const auto sent = server_.Requests().at(0);
  // Of five messages the second and the last are dropped, and no stray comma may remain where they
  // stood.
  EXPECT_EQ(sent.json["messages"], Json::ParseOrNull(R"([{"role": "user", "content": "a\"\n中"},
    {"role": "tool", "content": "b", "tool_call_id": "7"}, {"role": "assistant", "content": "c"}])"));
  EXPECT_EQ(sent.json["model"], "m");
  EXPECT_THAT(sent.body, StartsWith(R"({"model":"m","messages":[{"role":"user")"));

  // With its one message left out, the list must still be a valid empty array.
  Read(*glm_, "", {.messages = {AssistantMessage("")}});
  EXPECT_EQ(server_.Requests().at(1).json["messages"], Json::Array());
}

// A long content is written into the body as it is sent, and the body is the one that encoding
// the messages at once would give, broken bytes repaired, for either dialect.
TEST_F(ChatProvidersTest, SendsLongContentsAsTheWholeBodyWouldHoldThem) {
  // Well above the 65,536 bytes from which a text is borrowed, and full of what needs care in
  // pieces: quotes, a backslash, control characters and multi-byte characters.
  std::string sound;
  while (sound.size() < 300'000) sound += "“引号” \"\\\n\x01 ";
  // Starts with 100,000 invalid bytes, then a three-byte character that lacks its last byte, so
  // the repair is put to work inside a long text.
  const std::string broken = std::string(100'000, '\xff') + "\xe2\x82" + sound;
  Message thinking = AssistantMessage(sound);
  // Short texts beside a long one, so that copied and borrowed members meet in one message.
  thinking.reasoning_content = "r";
  thinking.name = "n";
  const ChatRequest request{.model = "m",
                            .messages = {UserMessage(broken), AssistantMessage(""), thinking,
                                         ToolMessage("7", sound), UserMessage("short")}};
  for (const auto& provider : {deepseek_, glm_}) {
    SCOPED_TRACE(provider->Info().name);
    Json expected = Json::Array();
    for (const Message& message : request.messages) {
      // Enough to find the silent turn here, since no message of this request has tool calls.
      if (message.content.empty()) continue;
      Json item = message;
      if (provider == glm_) item.Erase("reasoning_content");
      expected.Push(std::move(item));
    }
    Read(*provider, "", request);
    const auto sent = server_.Requests().back();
    // Compared as texts: a difference in these is too long to be shown.
    const std::string encoded = expected.Encode();
    EXPECT_TRUE(sent.json["messages"].Encode() == encoded);
    // Compares the raw bytes too, as parsing would hide a different escaping. The comma at the end
    // shows that the list stops where it should.
    EXPECT_TRUE(sent.body.contains(R"(,"messages":)" + encoded + ","));
  }
}

TEST_F(ChatProvidersTest, SkipsNoiseAndEndsWithoutTheSignalAfterAUsage) {
  const std::string body =
      ": ping\r\ndata: broken\ndata:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"
      R"(data: {"choices":[{"delta":{"content":"a","reasoning_content":"r"}}],"usage":null})"
      "\r\n"
      R"(data: {"usage":{"prompt_tokens":40,"prompt_tokens_details":{"cached_tokens":30}}})";
  const Answer extended = Read(*deepseek_, body);
  EXPECT_OK(extended.outcome);
  // "a", "r" and the fallback "stop". The "x" is missing because its line has no space after
  // "data:", and the broken line before it is skipped.
  EXPECT_EQ(extended.content + extended.reasoning_content + extended.finish_reason, "arstop");
  EXPECT_EQ(extended.usage.value().cache_read_tokens, 30);

  const Answer basic = Read(*glm_, body);
  EXPECT_EQ(basic.content + basic.reasoning_content, "a");
  // The same 30 cached tokens are not read in the basic dialect.
  EXPECT_EQ(basic.usage.value().cache_read_tokens, 0);
}

TEST_F(ChatProvidersTest, ReportsFailures) {
  // The line is no data line and is skipped, so the body ends with neither a finish reason nor a
  // usage.
  EXPECT_EQ(ErrorText(Read(*glm_, R"({"error": "quota"})").outcome),
            "sse scan error: unexpected EOF");
  // The first line exceeds the limit of 262,144 bytes, so the end signal behind it is not reached.
  EXPECT_THAT(ErrorText(Read(*glm_, std::string(300'000, 'x') + "\ndata: [DONE]\n").outcome),
              StartsWith("sse scan error: "));

  // Of the 10,000 bytes the error quotes the first 4,096.
  server_.Once("*", http::TextReply(401, std::string(10'000, 'x')));
  EXPECT_EQ(ErrorText(deepseek_->StreamChat(Context::Background(), {})),
            "deepseek request failed: deepseek API returned status 401: " + std::string(4096, 'x'));
  // No key is configured, so this fails before a request is made.
  EXPECT_EQ(ErrorText(NewGLMProvider({})->HealthCheck(Context::Background())),
            "glm api_key not configured");
}

}  // namespace
}  // namespace loom::corvane::llm
