#include "base/http/nonce_store.h"

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"

namespace loom::http {
namespace {

TEST(NonceStoreTest, AKeyIsNeverClaimedTwiceEvenAfterItIsForgotten) {
  test::ManualClock clock;
  NonceStore nonces(clock);
  const Time soon = clock.Now() + 1min;
  const Time late = clock.Now() + 5min;
  EXPECT_TRUE(nonces.Claim("late", late));
  EXPECT_TRUE(nonces.Claim("soon", soon));
  EXPECT_FALSE(nonces.Claim("soon", soon));

  clock.Advance(1min);
  EXPECT_FALSE(nonces.Claim("soon", soon));
  EXPECT_FALSE(nonces.Claim("late", late));
  EXPECT_EQ(nonces.size(), 1);
}

}  // namespace
}  // namespace loom::http
