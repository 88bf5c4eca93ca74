/*
 * Pins the cutting rules on fences, surrounding prose, braces inside strings and unbalanced input.
 */
#include "corvane/llm/json_cut.h"

#include <gmock/gmock.h>

namespace loom::corvane::llm {
namespace {

TEST(JsonCutTest, FindsJsonInFencesAndProse) {
  EXPECT_EQ(StripCodeFence(" ```json\n{\"a\": \"```\"}\n``` 完"), R"({"a": "```"})");
  EXPECT_EQ(ExtractJson("```{}```"), "{}");
  EXPECT_EQ(ExtractJson("结果：[{}] 以上"), "[{}]");
  // The closer stands before the opener, so the trimmed text comes back whole.
  EXPECT_EQ(ExtractJson(" } 没有 { "), "} 没有 {");
  EXPECT_EQ(OutermostObject("[注] {} 和 {}"), "{} 和 {}");
  EXPECT_EQ(FirstBalancedObject(R"(见 {"a": {"b": "}\""}} 和 {})"), R"({"a": {"b": "}\""}})");
  // The depth falls from 2 to 1 and does not reach 0.
  EXPECT_EQ(FirstBalancedObject("{{}"), std::nullopt);
}

}  // namespace
}  // namespace loom::corvane::llm
