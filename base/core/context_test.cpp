#include "base/core/context.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"

namespace loom {
namespace {

struct Project {
  int id;
};

TEST(Context, CancellationReachesDescendantsButNotDetachedCopies) {
  const Canceller root(Context::Background().With(Project{7}));
  const Context child = root.context().WithTimeout(1h);
  const Context detached = child.Detached();
  int calls = 0;
  const Subscription kept = child.OnDone([&] { ++calls; });
  (void)child.OnDone([&] { calls += 10; });

  root.Cancel();

  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(child.Check().error().Is(ErrorKind::kCancelled));
  EXPECT_TRUE(Canceller(child).context().Done());
  EXPECT_OK(detached.Check());
  EXPECT_EQ(detached.Get<Project>()->id, 7);
  EXPECT_EQ(detached.With(Project{8}).Get<Project>()->id, 8);
}

TEST(Context, TheEarliestDeadlineWinsAndIsToldFromCancellation) {
  test::ManualClock clock;
  const Canceller child(Context::Background().WithTimeout(1min, clock).WithTimeout(1h, clock));
  EXPECT_EQ(child.context().Deadline(), clock.Now() + 1min);

  clock.Advance(59s);
  EXPECT_FALSE(child.context().Done());
  clock.Advance(1s);
  child.Cancel();
  EXPECT_TRUE(child.context().Check().error().Is(ErrorKind::kDeadline));
}

// Ending a subscription whose callback is running on the cancelling thread waits for the callback
// to return. That wait must always be woken: a wake-up lost between the two threads would hang a
// task that stops as soon as it is cancelled. Each round ends one just as its callback has started.
TEST(Context, ASubscriptionEndsOnceItsRunningCallbackHasReturned) {
  constexpr int kRounds = 20'000;
  std::vector<Canceller> cancellers(kRounds);
  std::atomic<int> round = -1;
  std::atomic<int> started = -1;
  std::atomic<int> returned = -1;
  std::jthread cancelling([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (round.load() < i) std::this_thread::yield();
      cancellers[i].Cancel();
    }
  });
  int early = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::optional<Subscription> subscription = cancellers[i].context().OnDone([&, i] {
      started = i;
      // From round to round the callback ends a little later, for the waits to end at any point.
      for (std::atomic<int> spin = 0; spin < i % 1000; ++spin) {
      }
      returned = i;
    });
    round = i;
    while (started.load() < i) std::this_thread::yield();
    subscription.reset();
    early += returned.load() < i;
  }
  EXPECT_EQ(early, 0);
}

TEST(SystemClock, AShortWaitOvertakesALongOne) {
  const Context long_wait = Context::Background().WithTimeout(30min);
  EXPECT_OK(SystemClock().Sleep(long_wait, 2ms));
  EXPECT_EQ(test::ErrorText(SystemClock().Sleep(long_wait.WithTimeout(2ms), 20min)),
            "context deadline exceeded");
}

}  // namespace
}  // namespace loom
