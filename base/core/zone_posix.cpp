/*
 * Takes the local offset from localtime_r, summer time included, or 0 when that call fails.
 */
#include "base/core/zone.h"

#include <ctime>

namespace loom {

std::chrono::seconds Zone::LocalOffsetAt(int64_t unix_seconds) {
  const std::time_t instant = unix_seconds;
  std::tm local{};
  return std::chrono::seconds(localtime_r(&instant, &local) ? local.tm_gmtoff : 0);
}

}  // namespace loom
