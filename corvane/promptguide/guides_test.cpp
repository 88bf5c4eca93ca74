#include "corvane/promptguide/guides.h"

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::promptguide {
namespace {

// What the pattern's group matches on each heading line, in order.
std::string Headings(std::string_view document, std::string_view pattern) {
  std::vector<std::string> found;
  for (const Regex::Match& match : Regex(pattern).FindAll(document)) found.push_back(match[1]);
  return Join(found, " ");
}

TEST(PromptGuide, TheBuildGuideHoldsEveryChapter) {
  EXPECT_TRUE(IsValidUtf8(Decode()));
  EXPECT_TRUE(Decode().starts_with("# 项目构建参考提示词 · 完整详细版\n"));
  EXPECT_EQ(
      Headings(Decode(), R"(\n## 第(\S+)章 )"),
      "一 二 三 四 五 六 七 八 九 十 十一 十二 十三 十四 十五 十六 十七 十八 十九 二十 二十一 二十二 二十三 二十四 二十五 二十六");
}

TEST(PromptGuide, ThePlaybookHoldsEverySectionAndStage) {
  const std::string_view playbook = DecodeTestPlaybook();
  EXPECT_TRUE(IsValidUtf8(playbook));
  EXPECT_TRUE(playbook.starts_with("# 通用全流程测试方案提示词（AI Agent Testing Playbook）\n"));
  EXPECT_EQ(Headings(playbook, R"(\n## §(\d) )"), "0 1 2 3 4 5 6 7 8 9");
  EXPECT_EQ(Headings(playbook, R"(\n### (S\w|R) )"), "S0 S1 S2 S3 S4 S5 S6 S7 S8 S9 SX R");
}

}  // namespace
}  // namespace loom::corvane::promptguide
