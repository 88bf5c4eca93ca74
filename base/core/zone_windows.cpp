#include "base/core/zone.h"

#include <ctime>

namespace loom {

std::chrono::seconds Zone::LocalOffsetAt(int64_t unix_seconds) {
  const std::time_t instant = unix_seconds;
  std::tm local{};
  if (localtime_s(&local, &instant) != 0) return std::chrono::seconds(0);
  // The local civil time read as if it were UTC lies ahead of the instant by the offset.
  return std::chrono::seconds(_mkgmtime(&local) - instant);
}

}  // namespace loom
