/*
 * Runs MatchEventType over a table of trigger lists and event types with the expected answers,
 * from exact names to malformed globs and text that is not JSON.
 */
#include "corvane/event/dispatch/triggers.h"

#include <gtest/gtest.h>

namespace loom::corvane::event {
namespace {

TEST(Triggers, MatchExactlyOrAsGlobs) {
  const struct {
    // Raw strings that hold JSON, so a doubled backslash here is a single one in the trigger and
    // makes the star literal.
    const char* triggers;
    const char* event_type;
    bool matches;
  } cases[] = {
      {R"(["x", "price.move"])", "price.move", true},
      {R"(["Price.move"])", "price.move", false},
      {R"(["market.*"])", "market.new", true},
      {R"(["market.*"])", "price.move", false},
      {R"(["*"])", "a/b", false},
      {R"(["*/?"])", "订单/新", true},
      {R"(["*a*b"])", "xaxbxb", true},
      {R"(["v[0-3x]"])", "v2", true},
      {R"(["v[^0-3]"])", "v2", false},
      {R"(["a\\*"])", "a*", true},
      {R"(["a\\*"])", "ab", false},
      {R"(["a[b.*"])", "a[b.c", true},
      {R"(["a[b.*"])", "a[b", false},
      {"market.*", "market.new", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchEventType(c.triggers, c.event_type), c.matches)
        << c.triggers << " " << c.event_type;
  }
}

}  // namespace
}  // namespace loom::corvane::event
