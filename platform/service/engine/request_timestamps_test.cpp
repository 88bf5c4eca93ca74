/*
 * Drives the timestamps with a manual clock to show that writes run ahead of it, reads do not, and
 * writes fall back in step once it catches up.
 */
#include "platform/service/engine/request_timestamps.h"

#include <set>

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"

namespace loom::platform::service {
namespace {

TEST(RequestTimestamps, OnlyCallsThatCanBeReplayedRunAheadOfTheClock) {
  test::ManualClock clock;
  RequestTimestamps timestamps(clock);
  const int64_t now = clock.Now().UnixMilli();

  std::set<int64_t> posts;
  // The first call gets `now` itself, so the 2000th gets now + 1999.
  for (int n = 0; n < 2000; ++n) posts.insert(timestamps.Next("POST"));
  EXPECT_EQ(posts.size(), 2000);
  EXPECT_EQ(*posts.rbegin(), now + 1999);
  EXPECT_EQ(timestamps.Next("GET"), now);

  clock.Advance(1s);
  EXPECT_EQ(timestamps.Next("GET"), now + 1000);
  // The clock stands at now + 1000, still behind the last write at now + 1999, so the PUT takes
  // the next number.
  EXPECT_EQ(timestamps.Next("PUT"), now + 2000);
  clock.Advance(5s);
  EXPECT_EQ(timestamps.Next("DELETE"), now + 6000);
}

}  // namespace
}  // namespace loom::platform::service
