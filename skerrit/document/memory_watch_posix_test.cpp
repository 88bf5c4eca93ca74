#include <unistd.h>

#include <atomic>
#include <string>

#include "skerrit/document/memory_watch.h"
#include "testing/basics/assertions.h"

namespace loom::skerrit::document {
namespace {

TEST(MemoryWatch, EndsAProcessOnlyOnceItHoldsMoreThanItsAllowance) {
  std::atomic<int> ends = 0;
  {
    const MemoryWatch watch(getpid(), size_t{64} << 20, [&] { ++ends; });
    const std::string within(size_t{16} << 20, 'x');
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ends, 0);
    const std::string beyond(size_t{96} << 20, 'x');
    EXPECT_TRUE(test::Eventually([&] { return ends > 0; }));
  }
  EXPECT_EQ(ends, 1);

  // A process whose memory cannot be read is not left unwatched.
  std::atomic<bool> ended = false;
  const MemoryWatch unreadable(-1, size_t{64} << 20, [&] { ended = true; });
  EXPECT_TRUE(test::Eventually([&] { return ended.load(); }));
}

}  // namespace
}  // namespace loom::skerrit::document
