/*
 * Exercises the group together with the queue, semaphore and keyed mutex, using the queue to carry
 * results and to hold tasks back. Time-outs of a few milliseconds stand for waits that cannot
 * succeed. Objects that tasks use are declared before the group, so that its destructor joins the
 * threads first.
 */
#include "base/task/task_group.h"

#include <atomic>
#include <stdexcept>

#include "base/task/keyed_mutex.h"
#include "base/task/queue.h"
#include "base/task/semaphore.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"

namespace loom {
namespace {

const Context kForever = Context::Background();

TEST(TaskGroup, APeriodicTaskSurvivesACrashAndDropsMissedTicks) {
  test::ManualClock clock;
  Queue<int> runs(10);
  TaskGroup group("test");
  group.Every(clock, 1min, [&, run = 0](const Context&) mutable {
    runs.TrySend(++run);
    throw std::runtime_error("bug");
  });

  for (const int expected : {1, 2}) {
    ASSERT_TRUE(clock.AwaitTimers());
    // Ten ticks fall due but one run follows: the tick due at 1 min is late by 9, so the next is
    // set to 11 min.
    clock.Advance(10min);
    EXPECT_EQ(runs.Receive(kForever), expected);
  }
  ASSERT_TRUE(clock.AwaitTimers());
  EXPECT_TRUE(group.Stop());
  // Two jumps gave two runs, with none left over.
  EXPECT_EQ(runs.size(), 0);
}

TEST(TaskGroup, StopIsBoundedAndRefusesLaterTasks) {
  Queue<int> gate(1);
  TaskGroup group("test");
  // This task ignores its context, so cancelling cannot end it; only closing the gate does.
  group.Spawn([&](const Context&) { gate.Receive(kForever); });

  EXPECT_FALSE(group.Stop(5ms));
  EXPECT_FALSE(group.Spawn([](const Context&) {}));
  gate.Close();
  EXPECT_TRUE(group.Wait());
}

TEST(Queue, IsBoundedAndDrainsAfterClose) {
  Queue<int> queue(1);
  EXPECT_TRUE(queue.TrySend(1));
  EXPECT_FALSE(queue.TrySend(2));
  EXPECT_FALSE(queue.Send(kForever.WithTimeout(1ms), 2));
  queue.Close();
  // The item sent before Close still comes out, then the empty queue gives nothing instead of
  // waiting.
  EXPECT_EQ(queue.Receive(kForever), 1);
  EXPECT_EQ(queue.Receive(kForever), std::nullopt);
  EXPECT_FALSE(queue.Send(kForever, 3));
}

TEST(Semaphore, APlaceComesBackWithItsPermit) {
  Semaphore places(1);
  auto permit = places.TryAcquire();
  EXPECT_FALSE(places.Acquire(kForever.WithTimeout(1ms)));
  permit.reset();
  EXPECT_OK(places.Acquire(kForever));
}

TEST(KeyedMutex, SerialisesOneKeyOnly) {
  KeyedMutex locks;
  // Held to the end, so the loops below would hang if keys blocked one another.
  const auto other = MUST(locks.Lock(kForever, "other"));
  int total = 0;
  TaskGroup group("test");
  for (int i = 0; i < 8; ++i) {
    group.Spawn([&](const Context& ctx) {
      for (int n = 0; n < 500; ++n) {
        const auto hold = MUST(locks.Lock(ctx, "key"));
        // A plain int: only the key's lock keeps the 8 * 500 additions from being lost.
        ++total;
      }
    });
  }
  group.Wait();
  EXPECT_EQ(total, 4000);
  EXPECT_FALSE(locks.TryLock("other"));
}

}  // namespace
}  // namespace loom
