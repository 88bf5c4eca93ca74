#include "corvane/agent/runtime/decompose/decomposer.h"

#include <gmock/gmock.h>

#include "testing/basics/assertions.h"

namespace loom::corvane::agent {
namespace {

TEST(ParseDecomposeResultTest, FindsThePlanAndFillsItsGaps) {
  const auto plan = MUST(ParseDecomposeResult(R"(```json
    {"sub_tasks": [{"title": "}", "description": "d", "task_type": "build", "priority": 11},
                   {"description": "e", "task_type": "research", "priority": 10}]}
    ``` 完)"));
  ASSERT_EQ(plan.sub_tasks.size(), 2U);
  EXPECT_EQ(plan.sub_tasks[0].goal, "d");
  EXPECT_EQ(plan.sub_tasks[0].priority, 5);
  EXPECT_EQ(plan.sub_tasks[1].goal, "");
  EXPECT_EQ(plan.sub_tasks[1].priority, 10);
}

TEST(ParseDecomposeResultTest, RefusesAnEmptyOrBrokenPlan) {
  EXPECT_EQ(test::ErrorText(ParseDecomposeResult(R"({"sub_tasks": []})")),
            "no sub_tasks in result");
  EXPECT_THAT(test::ErrorText(ParseDecomposeResult(R"({"sub_tasks": [)")),
              ::testing::StartsWith("json unmarshal: "));
}

}  // namespace
}  // namespace loom::corvane::agent
