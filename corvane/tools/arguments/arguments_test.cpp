#include "corvane/tools/arguments/arguments.h"

#include "corvane/llm/attribution/attribution.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::tools {
namespace {

TEST(ArgumentsTest, AProjectArgumentMayOnlyRepeatTheRunsProject) {
  const Context ctx = Context::Background().With(llm::RunScope{.project_id = "7"});
  const auto project = [&](const char* text) {
    return ScopedProjectID(ctx, MUST(ParseAutoOpsArgs(text))).value_or("refused");
  };
  for (const char* same : {"null", R"({"project_id": 7.0})", R"({"project_id": "7"})"}) {
    EXPECT_EQ(project(same), "7") << same;
  }
  for (const char* other : {R"({"project_id": 7.5})", R"({"project_id": null})"}) {
    EXPECT_EQ(project(other), "refused") << other;
  }
}

}  // namespace
}  // namespace loom::corvane::tools
