#include "corvane/llm/tokens.h"

#include <gmock/gmock.h>

namespace loom::corvane::llm {
namespace {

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

}  // namespace
}  // namespace loom::corvane::llm
