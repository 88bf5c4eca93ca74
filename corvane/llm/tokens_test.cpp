/*
 * Checks the estimates against worked values, for single texts and for messages counted together.
 */
#include "corvane/llm/tokens.h"

#include <gmock/gmock.h>

#include "corvane/llm/chat.h"

namespace loom::corvane::llm {
namespace {

// Three Han or kana characters make 3 / 1.5 = 2 tokens, while three full-width punctuation marks
// count as narrow and make 0.75, rounded to 1.
TEST(TokensTest, WideCharactersWeighMore) {
  for (const auto& [text, tokens] : std::vector<std::pair<std::string, int>>{{"", 0},
                                                                             {"a", 1},
                                                                             {"abcdefghij", 3},
                                                                             {"你好", 1},
                                                                             {"你好吗", 2},
                                                                             {"ひらカ", 2},
                                                                             {"，。！", 1}}) {
    EXPECT_EQ(EstimateTokens(text), tokens) << text;
  }
}

// Messages weigh what their contents joined would: a few narrow characters each count for a token
// only together.
TEST(TokensTest, MessagesWeighAsTheirContentsJoined) {
  // Together these are four narrow and two wide characters: 1 + 1.33 + 0.5 = 2.83, cut to 2.
  // Rounded one by one they would give 1 + 1 + 1 + 0 = 3.
  const std::vector<Message> messages{UserMessage("ab"), UserMessage("cd"), UserMessage("你好"),
                                      UserMessage("")};
  EXPECT_EQ(EstimateTokens(messages), EstimateTokens(JoinContents(messages)));
  EXPECT_EQ(EstimateTokens(messages), 2);
  EXPECT_EQ(EstimateTokens(std::span<const Message>()), 0);
}

}  // namespace
}  // namespace loom::corvane::llm
