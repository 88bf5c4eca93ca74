#include "corvane/tools/done/done_tool.h"

#include <gmock/gmock.h>

#include "corvane/llm/attribution/attribution.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::tools {
namespace {

using testing::StartsWith;

TEST(DoneToolTest, FilesAReportOnlyForTheRoundOfItsContext) {
  const test::EngineDatabase db;
  autoops::DoneSignalStore store(db);
  llm::ToolRegistry registry;
  RegisterDoneTools(registry, store);
  const Context project = llm::WithProjectID(Context::Background(), "7");
  const Context round = llm::WithRoundID(project, 5);
  const auto call = [&](const Context& ctx, std::string_view arguments) {
    return MUST(registry.Execute(ctx, kReportTaskDone, arguments));
  };

  EXPECT_THAT(call(project, "{}"), StartsWith("[收口申报被拒]"));
  EXPECT_THAT(call(round, R"({"artifacts": "a.md"})"), StartsWith("[参数错误]"));
  EXPECT_FALSE(store.Peek("7", 5));

  EXPECT_EQ(Json::ParseOrNull(call(round, ""))["items"], 0);
  const Json receipt = Json::ParseOrNull(call(
      round, R"({"project_id": "8", "items": ["能登录", " "], "artifacts": [" b ", "a", "b"]})"));
  EXPECT_EQ(receipt["evidence_paths"], Json::Array({"a", "b"}));
  EXPECT_EQ(store.Peek("7", 5).value().items.size(), 1U);
  EXPECT_FALSE(store.Peek("8", 5));
}

}  // namespace
}  // namespace loom::corvane::tools
