/*
 * Checks the limit first on one thread, through refusals at each cap and places given back, then
 * with eight threads competing for too few places. Tickets are kept in vectors, so erasing or
 * clearing them is what closes a connection here.
 */
#include "base/http/connection_limit.h"

#include <thread>
#include <vector>

#include "testing/basics/assertions.h"

namespace loom::http {
namespace {

// A refusal is recorded as a failure and yields an empty ScopeExit, so the test goes on without
// reading a missing value.
ScopeExit Admitted(std::expected<ScopeExit, ConnectionCap> ticket) {
  EXPECT_TRUE(ticket.has_value());
  return ticket ? *std::move(ticket) : ScopeExit();
}

TEST(ConnectionLimitTest, RefusesAtEitherCapAndTakesBackWhatTicketsGiveUp) {
  ConnectionLimit limit({.total = 3, .per_key = 2});
  std::vector<ScopeExit> tickets;
  tickets.push_back(Admitted(limit.Admit("a")));
  tickets.push_back(Admitted(limit.Admit("a")));
  EXPECT_EQ(limit.Admit("a").error(), ConnectionCap::kPerKey);
  tickets.push_back(Admitted(limit.Admit("b")));
  // "c" has nothing open, but "a" twice and "b" once already make the total of 3.
  EXPECT_EQ(limit.Admit("c").error(), ConnectionCap::kTotal);
  EXPECT_EQ(limit.Open(), 3);
  EXPECT_EQ(limit.Open("c"), 0);  // A refusal leaves nothing behind.

  tickets.erase(tickets.begin());
  EXPECT_EQ(limit.Open("a"), 1);
  tickets.push_back(Admitted(limit.Admit("c")));
  tickets.clear();
  EXPECT_EQ(limit.Open(), 0);

  // `total` stays 0, which means no cap in all, so "u2" gets in while "u1" is full.
  ConnectionLimit per_key_only({.per_key = 1});
  const auto first = per_key_only.Admit("u1");
  EXPECT_TRUE(first.has_value());
  EXPECT_FALSE(per_key_only.Admit("u1").has_value());
  EXPECT_TRUE(per_key_only.Admit("u2").has_value());
}

TEST(ConnectionLimitTest, CallersAtOnceNeverPassTheCap) {
  // Eight threads with 100 tries each make 800 at most, below the per-key cap, so only the total
  // can refuse.
  ConnectionLimit limit({.total = 50, .per_key = 1000});
  // One vector per thread leaves the limit as the only object they share.
  std::vector<std::vector<ScopeExit>> held(8);
  {
    // The threads join at the end of this block, so the sums below read vectors that no one is
    // still filling.
    std::vector<std::jthread> callers;
    for (auto& mine : held) {
      callers.emplace_back([&limit, &mine] {
        for (int i = 0; i < 100; ++i) {
          if (auto ticket = limit.Admit("one")) mine.push_back(*std::move(ticket));
        }
      });
    }
  }
  size_t admitted = 0;
  for (const auto& mine : held) admitted += mine.size();
  EXPECT_EQ(admitted, 50);
  EXPECT_EQ(limit.Open("one"), 50);
}

}  // namespace
}  // namespace loom::http
