/*
 * Fills the deduplicator and checks that one more id pushes out just the oldest.
 */
#include "corvane/connector/inbound/deduplicator.h"

#include <gtest/gtest.h>

namespace loom::corvane::connector {
namespace {

TEST(Deduplicator, ForgetsOnlyTheOldestWhenFull) {
  Deduplicator ids;
  for (size_t id = 0; id < Deduplicator::kCapacity; ++id) ASSERT_TRUE(ids.Mark(std::to_string(id)));
  // A repeated Mark does not renew an id's age, so "0" still goes first.
  EXPECT_FALSE(ids.Mark("0"));
  EXPECT_TRUE(ids.Mark("one more"));
  EXPECT_FALSE(ids.Mark("1"));
  EXPECT_TRUE(ids.Mark("0"));
}

}  // namespace
}  // namespace loom::corvane::connector
