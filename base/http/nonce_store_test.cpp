/*
 * Checks with a hand-moved clock that a key is accepted once, is held until its span is over, and
 * is refused from its expiry on. Forgetting happens inside `Claim`, not in `size()`, so the tests
 * make a claim after moving the clock before they count. The last test uses several threads
 * instead of moving time.
 */
#include "base/http/nonce_store.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"

namespace loom::http {
namespace {

// With this horizon the expiries fall in spans of ten seconds.
constexpr Duration kHorizon = 320s;

// The first second after the span of `expiry`: 123 gives 130, and so does 129.
Time SpanEnd(Time expiry) { return Time::FromUnix((expiry.Unix() / 10 + 1) * 10); }

TEST(NonceStoreTest, AKeyIsNeverClaimedTwiceEvenAfterItIsForgotten) {
  test::ManualClock clock;
  NonceStore nonces(clock, kHorizon);
  const Time soon = clock.Now() + 1min;
  const Time late = clock.Now() + 5min;
  EXPECT_TRUE(nonces.Claim("late", late));
  EXPECT_TRUE(nonces.Claim("soon", soon));
  EXPECT_FALSE(nonces.Claim("soon", soon));
  EXPECT_FALSE(nonces.Claim("soon", late));  // held, whatever the expiry asked
  EXPECT_FALSE(nonces.Claim("late", soon));

  clock.Advance(1min);
  EXPECT_FALSE(nonces.Claim("soon", soon));
  EXPECT_FALSE(nonces.Claim("late", late));
  EXPECT_FALSE(nonces.Claim("fresh", soon));  // expires now
  clock.Advance(SpanEnd(soon) - clock.Now());
  EXPECT_FALSE(nonces.Claim("soon", soon));
  // Only "late" is left, since the refused claim has dropped the span of "soon".
  EXPECT_EQ(nonces.size(), 1);
}

TEST(NonceStoreTest, AKeyIsHeldUntilItsSpanHasPassed) {
  test::ManualClock clock;
  NonceStore nonces(clock, kHorizon);
  const Time expiry = clock.Now() + 2min;
  const Time later = expiry + 2min;
  ASSERT_TRUE(nonces.Claim("key", expiry));

  clock.Advance(expiry - 1ns - clock.Now());
  EXPECT_FALSE(nonces.Claim("key", expiry));
  EXPECT_FALSE(nonces.Claim("key", later));
  clock.Advance(SpanEnd(expiry) - 1ns - clock.Now());
  EXPECT_FALSE(nonces.Claim("key", later));  // past its expiry, still held with its span
  EXPECT_EQ(nonces.size(), 1);
  clock.Advance(1ns);
  // Accepted because the old span is gone and `later` is still ahead; the same claim was refused a
  // nanosecond before.
  EXPECT_TRUE(nonces.Claim("key", later));
  EXPECT_EQ(nonces.size(), 1);
}

TEST(NonceStoreTest, ManyKeysAcrossSpansAreEachTakenOnceAndForgottenWithTheirSpan) {
  test::ManualClock clock;
  NonceStore nonces(clock, kHorizon);
  const Time start = clock.Now();
  constexpr int kKeys = 60'000;
  // Expiries a second apart in turn, over 300 seconds: thirty spans and more, every one filled
  // while the others take keys too.
  const auto expiry_of = [&](int i) { return start + 1s + Duration(i % 300 * 1s); };
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_TRUE(nonces.Claim(std::to_string(i), expiry_of(i))) << i;
  }
  ASSERT_EQ(nonces.size(), kKeys);
  // Steps of 7 share no factor with 300, so the sample meets every one of the 300 expiries.
  for (int i = 0; i < kKeys; i += 7) ASSERT_FALSE(nonces.Claim(std::to_string(i), expiry_of(i)));

  const Time border = SpanEnd(start + 150s);
  clock.Advance(border - start);
  // Refused as expired, but it still makes the store forget the spans that are over.
  EXPECT_FALSE(nonces.Claim("probe", start));
  int held = 0;
  // An expiry right at the border belongs to the next span and is still held. If `start` were a
  // multiple of ten, the border would lie 160 seconds on, leaving 141 expiries of 200 keys each,
  // 28,200 in all.
  for (int i = 0; i < kKeys; ++i) held += expiry_of(i) >= border;
  EXPECT_EQ(nonces.size(), held);
  for (int i = 0; i < kKeys; i += 7) {
    // Leaves out expired keys, which would be refused even if they were not held.
    if (expiry_of(i) > clock.Now()) {
      ASSERT_FALSE(nonces.Claim(std::to_string(i), expiry_of(i)));
    }
  }
}

TEST(NonceStoreTest, AClockThatJumpsNeitherLosesNorResurrectsAKey) {
  test::ManualClock clock;
  NonceStore nonces(clock, kHorizon);
  const Time expiry = clock.Now() + 3min;
  ASSERT_TRUE(nonces.Claim("key", expiry));

  clock.Advance(-1h);  // back: the key is still held
  EXPECT_FALSE(nonces.Claim("key", expiry));
  EXPECT_TRUE(nonces.Claim("other", expiry));

  clock.Advance(3h);  // forward past every span: all are forgotten, and nothing old is taken
  EXPECT_FALSE(nonces.Claim("key", expiry));
  EXPECT_EQ(nonces.size(), 0);
  EXPECT_TRUE(nonces.Claim("key", clock.Now() + 1min));
  EXPECT_FALSE(nonces.Claim("key", clock.Now() + 1min));
}

TEST(NonceStoreTest, OfClaimsAtOnceOnlyOneWins) {
  test::ManualClock clock;
  NonceStore nonces(clock, kHorizon);
  const Time expiry = clock.Now() + 1min;
  constexpr int kKeys = 2'000;
  std::atomic<int> wins = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kKeys; ++i) wins += nonces.Claim(std::to_string(i), expiry);
    });
  }
  // Joins the threads, so that the counts below are final.
  threads.clear();
  EXPECT_EQ(wins, kKeys);
  EXPECT_EQ(nonces.size(), kKeys);
}

}  // namespace
}  // namespace loom::http
