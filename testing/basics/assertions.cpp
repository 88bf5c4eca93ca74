#include "testing/basics/assertions.h"

#include <algorithm>
#include <thread>

namespace loom::test {

bool Eventually(const std::function<bool()>& condition, Duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (Duration pause = 1ms; !condition(); pause = std::min<Duration>(pause * 2, 25ms)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace loom::test
