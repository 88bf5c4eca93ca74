#include "base/core/context.h"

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

TEST(SystemClock, AShortWaitOvertakesALongOne) {
  const Context long_wait = Context::Background().WithTimeout(30min);
  EXPECT_OK(SystemClock().Sleep(long_wait, 2ms));
  EXPECT_EQ(test::ErrorText(SystemClock().Sleep(long_wait.WithTimeout(2ms), 20min)),
            "context deadline exceeded");
}

}  // namespace
}  // namespace loom
