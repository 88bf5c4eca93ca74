/*
 * Tries patterns against one name that holds multibyte characters, literal brackets and a repeated
 * digit.
 */
#include "base/os/wildcard.h"

#include <gtest/gtest.h>

namespace loom::os {
namespace {

TEST(WildcardTest, MatchesWholeNames) {
  for (const char* pattern : {"*", "*.pdf", "?告*", "*[0-9].p[^a]f", "报告\\[a*1*.pdf**"}) {
    EXPECT_TRUE(MatchesWildcard(pattern, "报告[a]11.pdf")) << pattern;
  }
  // The unclosed class, the empty class and the trailing backslash are malformed.
  for (const char* pattern : {"", "*.PDF", "*.pd", "*f?", "*[a-f", "*[]f", "*[^f]", "*\\"}) {
    EXPECT_FALSE(MatchesWildcard(pattern, "报告[a]11.pdf")) << pattern;
  }
}

}  // namespace
}  // namespace loom::os
