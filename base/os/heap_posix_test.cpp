#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/os/heap.h"
#include "testing/basics/assertions.h"

namespace loom::os {
namespace {

// Only the whole pages within the range read as zeros; the bytes about them, in pages that the
// range shares with what lies beside it, are kept.
TEST(HeapTest, GivesBackOnlyTheWholePagesWithinARange) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::string block(16 * page, 'x');
  const auto first_page = [&](size_t at) { return (at + page - 1) / page * page; };
  for (const auto& [from, size] :
       {std::pair{page / 2, 3 * page}, std::pair{2 * page, 2 * page}, std::pair{5 * page + 1, page},
        std::pair{9 * page, 7 * page - 3}}) {
    std::ranges::fill(block, 'x');
    const size_t start = first_page(reinterpret_cast<uintptr_t>(block.data()) + from) -
                         reinterpret_cast<uintptr_t>(block.data());
    const size_t end = (reinterpret_cast<uintptr_t>(block.data()) + from + size) / page * page -
                       reinterpret_cast<uintptr_t>(block.data());
    GiveBackPages(block.data() + from, size);
    for (size_t at = 0; at < block.size(); ++at) {
      const char expected = at >= start && at < end ? '\0' : 'x';
      ASSERT_EQ(block[at], expected) << "at " << at << " of the range " << from << "+" << size;
    }
  }
}

}  // namespace
}  // namespace loom::os
