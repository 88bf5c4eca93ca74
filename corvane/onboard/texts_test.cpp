#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/onboard/import_manager.h"
#include "corvane/onboard/json_text.h"
#include "corvane/onboard/project_definition.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::onboard {
namespace {

using namespace std::string_view_literals;

TEST(OnboardTextsTest, APromptTextIsCutBetweenCharacters) {
  EXPECT_EQ(ClampInjectedText(std::string(512'000, 'a')).size(), 512'000);
  const std::string cut = ClampInjectedText(Repeat("茶", 170'667));
  EXPECT_EQ(cut.size(), 511'999);
  EXPECT_TRUE(IsValidUtf8(cut));
  EXPECT_TRUE(cut.ends_with("茶\n…（内容超长已截断）"));
}

TEST(OnboardTextsTest, OnlyFilesThatAreNoPlainTextAreFiltered) {
  EXPECT_EQ(ExtractImportText("预算：１２万，café\x07\t完\r\n"), "预算：１２万，café\t完\r\n");
  EXPECT_EQ(ExtractImportText("a\0预算，b"sv), "a\n预算b");
  EXPECT_EQ(ExtractImportText("\xff预算，b"), "预算b");
}

TEST(OnboardTextsTest, TheSummaryComesBeforeTheCollectedFacts) {
  model::GuidedSession session{.collected = R"({"goal": " 卖茶 "})", .summary_json = " null "};
  EXPECT_EQ(GoalText(session), "卖茶");
  EXPECT_EQ(PickSummary(session), R"({"collected":{"goal":" 卖茶 "},"source":"guided_session"})");

  session.summary_json = R"({"primary_goal": 1, "description": " ", "project_name": "茶铺"})";
  EXPECT_EQ(GoalText(session), "茶铺");
  EXPECT_EQ(PickSummary(session), session.summary_json);
  EXPECT_EQ(PickSummary({}), "{}");
}

}  // namespace
}  // namespace loom::corvane::onboard
