/*
 * Checks the title, score and address helpers on fixed inputs, several of them Chinese, where a
 * character takes more than one byte.
 */
#include "base/core/text.h"
#include "corvane/marketing/content_generator.h"
#include "corvane/marketing/email_campaign_manager.h"
#include "corvane/marketing/lead_generator.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::marketing {
namespace {

TEST(MarketingText, TheTitleIsAHeadingOrASubjectOrTheBeginning) {
  EXPECT_EQ(TitleOf("Subject: 其次\n### 小节\n  ## # 标题\n正文"), "标题");
  EXPECT_EQ(TitleOf("##无空格\nSubject:  新品 \n---"), "新品");
  // The limit counts characters, not bytes: 150 are cut to 100 before the dots are added.
  EXPECT_EQ(TitleOf(Repeat("字", 150)), Repeat("字", 100) + "...");
}

TEST(MarketingText, AScoreIsTheNumberThatTheAnswerBeginsWith) {
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"85分", 85}, {"150", 100}, {"-3", 0}, {"得分 85", std::nullopt}, {"", std::nullopt}};
  for (const auto& [answer, score] : cases) EXPECT_EQ(ParseLeadScore(answer), score) << answer;
}

// Both "ali" and "张" are three bytes of UTF-8. Without a local part the domain is hidden too.
TEST(MarketingText, AddressesAreMasked) {
  EXPECT_EQ(MaskEmail("alice@a.test"), "ali***@a.test");
  EXPECT_EQ(MaskEmail("张三丰@a.test"), "张***@a.test");
  EXPECT_EQ(MaskEmail("@a.test"), "***");
}

}  // namespace
}  // namespace loom::corvane::marketing
