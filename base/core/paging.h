#pragma once

#include <algorithm>
#include <cstdint>

namespace loom {

// Which page of a list is wanted. Pages count from 1.
struct Paging {
  static constexpr int64_t kDefaultSize = 20;
  static constexpr int64_t kMaxSize = 100;

  // The page to read: one below 1 is the first, and a size outside 1 to `max_size` is `fallback`.
  Paging Normalized(int64_t fallback = kDefaultSize, int64_t max_size = kMaxSize) const {
    return {std::max<int64_t>(page, 1), per_page < 1 || per_page > max_size ? fallback : per_page};
  }

  int64_t page = 1;
  int64_t per_page = kDefaultSize;
};

}  // namespace loom
