/*
 * Drives the limiter with a hand-moved clock to pin down its exact boundaries.
 */
#include "base/http/rate_limiter.h"

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"

namespace loom::http {
namespace {

TEST(RateLimiterTest, SlidesItsWindowPerKeyAndForgetsIdleKeys) {
  test::ManualClock clock;
  RateLimiter limiter(clock, 60s, 2);
  EXPECT_TRUE(limiter.Allow("a"));
  clock.Advance(59s);
  EXPECT_TRUE(limiter.Allow("a"));
  EXPECT_FALSE(limiter.Allow("a"));
  EXPECT_TRUE(limiter.Allow("b"));
  EXPECT_FALSE(limiter.Allow("c", 0));
  // The first hit is now exactly 60 seconds old and frees one place.
  clock.Advance(1s);
  EXPECT_TRUE(limiter.Allow("a"));
  EXPECT_FALSE(limiter.Allow("a"));

  // The sweep drops "b", last seen a second earlier, and "c", whose queue is empty.
  clock.Advance(10min);
  EXPECT_TRUE(limiter.Allow("d"));
  EXPECT_EQ(limiter.TrackedKeys(), 2);  // "a" was seen exactly ten minutes ago.
}

}  // namespace
}  // namespace loom::http
