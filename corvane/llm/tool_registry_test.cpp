/*
 * Tests the registry, the argument parser and the merger of tool calls, mostly by comparing whole
 * results as JSON.
 */
#include "corvane/llm/tool_registry.h"

#include <gmock/gmock.h>

#include "corvane/llm/tool_call_merger.h"
#include "testing/basics/assertions.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::llm {
namespace {

TEST(ToolRegistryTest, TheLaterToolWinsAndEveryCallIsAnswered) {
  const test::LogCapture logs;
  ToolRegistry registry;
  // The first registration replaces nothing, the second counts 1 and the third counts 2, the value
  // expected below. Each handler puts its own version before the arguments, so the answer "3{}"
  // shows that the last one ran.
  for (const std::string version : {"1", "2", "3"}) {
    registry.Register("echo", "", Schema(), [version](const Context&, std::string_view text) {
      return version + std::string(text);
    });
  }
  EXPECT_EQ(logs.Find("duplicate tool registration").value().fields["overwrite_count"], "2");

  // The unknown tool comes first, to show that its failure doesn't keep the second call from
  // running.
  const std::vector<ToolCall> calls{{"a", "", {"gone", ""}}, {"b", "", {"echo", "{}"}}};
  EXPECT_EQ(Json(registry.ExecuteToolCalls(Context::Background(), calls)),
            Json::Array({ToolMessage("a", R"(tool execution error: tool "gone" not registered)"),
                         ToolMessage("b", "3{}")}));
}

TEST(ToolRegistryTest, ArgumentsAreExactlyOneObject) {
  EXPECT_EQ(MUST(ParseToolCallArguments("null")), Json::Object());
  EXPECT_EQ(MUST(ParseToolCallArguments(R"({"n": 2})"))["n"].Int(), 2);
  // No value at all, a value of the wrong type, and two objects in a row.
  for (const auto* text : {"", "[]", "{}{}"}) {
    EXPECT_THAT(test::ErrorText(ParseToolCallArguments(text)),
                ::testing::StartsWith("parse tool arguments: "));
  }
}

// The third snapshot has both an index and an id. The index decides, so it completes "first" and
// gives it the id "late". The second "x" snapshot has only empty fields besides its id and changes
// nothing.
TEST(ToolCallMergerTest, MatchesByIndexThenIdThenPosition) {
  ToolCallMerger merger;
  for (const ToolCall& snapshot : std::vector<ToolCall>{{"", "", {"first", "{"}, 0},
                                                        {"", "", {"second", "[]"}, 1},
                                                        {"late", "", {"", "{}"}, 0},
                                                        {"x", "", {"by_id", "1"}},
                                                        {"", "", {"by_position", ""}},
                                                        {"x", "", {"", ""}},
                                                        {"", "", {"", "2"}}}) {
    // Each snapshot is passed as a chunk of its own, so its position is always 0. That is why the
    // two snapshots with neither index nor id end up in the same call.
    merger.Add({&snapshot, 1});
  }
  EXPECT_EQ(Json(merger.Calls()),
            Json(std::vector<ToolCall>{{"late", "function", {"first", "{}"}},
                                       {"", "function", {"second", "[]"}},
                                       {"x", "function", {"by_id", "1"}},
                                       {"", "function", {"by_position", "2"}}}));
}

}  // namespace
}  // namespace loom::corvane::llm
