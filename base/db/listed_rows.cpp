/*
 * Splits a list of measured rows into batches bounded by bytes and by count.
 */
#include "base/db/listed_rows.h"

namespace loom::db {

size_t BatchEnd(std::span<const int64_t> sizes, size_t begin, int64_t budget, size_t max_rows) {
  if (begin >= sizes.size()) return sizes.size();
  size_t end = begin + 1;
  int64_t held = sizes[begin];
  // With budget 10, sizes 4, 5, 3 end at 2, since 3 exceeds 10 - 9.
  while (end < sizes.size() && end - begin < max_rows && sizes[end] <= budget - held) {
    held += sizes[end];
    ++end;
  }
  return end;
}

}  // namespace loom::db
