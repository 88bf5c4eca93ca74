#include "base/http/worker_pool.h"

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "testing/basics/assertions.h"

namespace loom::http {
namespace {

constexpr int kBurst = 8;

TEST(WorkerPoolTest, SurplusThreadsStayIdleUnderALighterLoadAndAllJobsRun) {
  std::atomic<int> finished = 0;
  std::set<std::thread::id> recent;
  {
    WorkerPool pool(200ms);
    // Each job of the burst waits for all the others, so they need a thread each.
    std::latch together(kBurst);
    for (int i = 0; i < kBurst; ++i) {
      pool.Submit([&] {
        together.arrive_and_wait();
        ++finished;
      });
    }
    ASSERT_TRUE(test::Eventually([&] { return finished == kBurst; }));
    std::this_thread::sleep_for(20ms);

    // One job at a time, for longer than a thread may idle: the thread that came free last takes
    // each one, so the others are left alone long enough to retire.
    std::mutex mutex;
    for (int i = 0; i < 30; ++i) {
      std::promise<void> ran;
      pool.Submit([&, i] {
        const std::lock_guard lock(mutex);
        if (i >= 15) recent.insert(std::this_thread::get_id());
        ran.set_value();
      });
      ran.get_future().wait();
      std::this_thread::sleep_for(20ms);
    }
    for (int i = 0; i < kBurst; ++i) pool.Submit([&] { ++finished; });
  }
  EXPECT_LE(recent.size(), 2u);
  EXPECT_EQ(finished, 2 * kBurst);
}

}  // namespace
}  // namespace loom::http
