#include "base/http/fingerprint_set.h"

#include <cstdint>
#include <limits>
#include <random>
#include <set>

#include "testing/basics/assertions.h"

namespace loom::http {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Fingerprints drawn from `low` to `high`, so that narrow ranges crowd a few homes and the top of
// the range runs past the last one.
void ExpectSameAsASet(uint64_t low, uint64_t high, int count) {
  std::mt19937_64 random(count);
  std::uniform_int_distribution<uint64_t> draw(low, high);
  FingerprintSet set;
  std::set<uint64_t> expected;
  for (int i = 0; i < count; ++i) {
    const uint64_t fingerprint = draw(random);
    ASSERT_EQ(set.Insert(fingerprint), expected.insert(fingerprint).second) << fingerprint;
    if (i % 1'000 == 999) set.Compact();
  }
  EXPECT_EQ(set.size(), expected.size());
  for (const uint64_t fingerprint : expected) ASSERT_TRUE(set.Contains(fingerprint)) << fingerprint;
  for (int i = 0; i < count; ++i) {
    const uint64_t fingerprint = draw(random);
    ASSERT_EQ(set.Contains(fingerprint), expected.contains(fingerprint)) << fingerprint;
  }
}

TEST(FingerprintSetTest, HoldsWhatASetHolds) {
  struct Case {
    uint64_t low, high;
    int count;
  };
  for (const Case& c : {Case{1, kMax, 50'000},              // uniform, as fingerprints are
                        Case{1, 3'000, 5'000},              // all in the first home
                        Case{kMax - 3'000, kMax, 5'000},    // all in the last, running past it
                        Case{kMax / 2, kMax / 2 + 40, 60},  // one run, repeats among them
                        Case{1, kMax, 3}}) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
    ExpectSameAsASet(c.low, c.high, c.count);
  }
}

TEST(FingerprintSetTest, ZeroIsHeldAsOneAndCompactingKeepsEverything) {
  FingerprintSet set;
  EXPECT_FALSE(set.Contains(0));
  EXPECT_TRUE(set.Insert(0));
  EXPECT_FALSE(set.Insert(1));
  EXPECT_TRUE(set.Contains(0));
  EXPECT_TRUE(set.Insert(kMax));
  set.Compact();
  EXPECT_TRUE(set.Contains(1));
  EXPECT_TRUE(set.Contains(kMax));
  EXPECT_FALSE(set.Contains(2));
  EXPECT_EQ(set.size(), 2);

  FingerprintSet empty;
  empty.Compact();
  EXPECT_TRUE(empty.Insert(7));
  EXPECT_TRUE(empty.Contains(7));
}

}  // namespace
}  // namespace loom::http
