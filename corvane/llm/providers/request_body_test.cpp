#include "corvane/llm/providers/request_body.h"

#include <gtest/gtest.h>

namespace loom::corvane::llm {
namespace {

using namespace std::literals;

// All that `body` gives, read `room` bytes at a time.
std::string ReadAll(ByteSource& body, size_t room) {
  body.Rewind();
  std::string all;
  std::string buffer(room, '\0');
  while (const size_t count = body.Read(buffer)) all.append(buffer, 0, count);
  return all;
}

// `length` bytes of `unit` again and again, cut wherever the length falls, then `tail`.
std::string Filled(std::string_view unit, size_t length, std::string_view tail = "") {
  std::string text;
  while (text.size() < length) text += unit;
  text.resize(length);
  return text + std::string(tail);
}

// What the whole request encodes to, written by the JSON writer at once.
std::string Expected(const ChatRequest& request, Dialect dialect) {
  Json messages = Json::Array();
  for (const Message& message : request.messages) {
    const bool from_assistant = message.role == Role::kAssistant;
    if (from_assistant && message.content.empty() && message.tool_calls.empty()) continue;
    Json item = message;
    if (from_assistant) item.Set("content", message.content);
    if (dialect == Dialect::kBasic) item.Erase("reasoning_content");
    messages.Push(std::move(item));
  }
  Json tools = Json::Array();
  for (const Tool& tool : request.tools) {
    tools.Push(Tool{.function = {.name = tool.function.name,
                                 .description = tool.function.description,
                                 .parameters = tool.function.parameters,
                                 .strict = dialect == Dialect::kExtended && tool.function.strict}});
  }
  return Json{{"model", request.model},
              {"messages", std::move(messages)},
              {"stream", true},
              {"stream_options", {{"include_usage", true}}},
              {"max_tokens", 77},
              {"temperature", 0.5},
              {"tools", std::move(tools)},
              {"tool_choice", "auto"}}
      .Encode();
}

// The model, every member of every message and of the calls it asks for, and the tools, long or
// short, sound or broken, are sent as encoding the whole request at once would write them, in
// either dialect and whatever the reads take at a time.
TEST(RequestBodyTest, ReadsAsTheWholeRequestEncodes) {
  constexpr size_t kLong = 64 << 10;
  const std::vector<std::string> texts = {
      Filled("a", kLong - 1),
      Filled("a", kLong),
      Filled("€", kLong + 1),
      Filled("😀\"\\\n\x01\0"sv, kLong + 5, "\xf0\x9f\x98"),
      Filled("\xed\xa0\x80\xc0\x80\xf4\x90\x80\x80\xff\x80"sv, 3 * kLong + 7),
      Filled("é\xe2\x82", 2 * kLong, "\xc3"),
  };
  const ToolCall call{.id = "c\"1", .type = "function", .function = {"look", R"({"q":"\u00e9"})"}};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    Message thinking = AssistantMessage(text);
    thinking.reasoning_content = "why\n" + text;
    thinking.name = "n\x01";
    thinking.tool_calls = {call};
    Message asks = AssistantMessage("");
    asks.tool_calls = {call};
    Message named = UserMessage(text);
    named.name = "ann";
    Message answers = ToolMessage(text, "short");
    answers.name = text;
    Message asks_long = AssistantMessage("");
    asks_long.tool_calls = {call, {.id = text, .type = text, .function = {text, text}}, call};
    ChatRequest request{
        .model = text.size() % 2 == 0 ? text : "m\"",
        .messages = {SystemMessage("be brief"), named, AssistantMessage(""), asks, thinking,
                     ToolMessage("c\"1", text), UserMessage("\xff short"), AssistantMessage(text),
                     UserMessage(text)},
        .tools =
            {Tool{.function = {.name = "look", .parameters = {{"type", "object"}}, .strict = true}},
             Tool{.type = "other", .function = {.name = text, .description = text}}},
        .max_tokens = 77,
        .temperature = 0.5};
    for (const Dialect dialect : {Dialect::kBasic, Dialect::kExtended}) {
      const std::string expected = Expected(request, dialect);
      const auto body = SpoolRequestBody(request, {.name = "p", .model = "pm"}, dialect);
      EXPECT_EQ(body->Size(), expected.size());
      for (const size_t room : {size_t{1} << 20, size_t{4093}, size_t{3}}) {
        // Compared as a truth: a difference in texts this long is too long to be shown.
        EXPECT_TRUE(ReadAll(*body, room) == expected) << room;
      }
    }
  }
}

}  // namespace
}  // namespace loom::corvane::llm
