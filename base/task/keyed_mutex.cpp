/*
 * A key is locked while it is an element of the set, and destroying its hold erases that element.
 */
#include "base/task/keyed_mutex.h"

namespace loom {

Result<KeyedMutex::Hold> KeyedMutex::Lock(const Context& ctx, std::string_view key) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, ctx.StopToken(), [&] { return !held_.contains(key); });
  // The wait also ends with the context, when the key may still be held.
  TRY(ctx.Check());
  return Take(key);
}

std::optional<KeyedMutex::Hold> KeyedMutex::TryLock(std::string_view key) {
  const std::lock_guard lock(mutex_);
  if (held_.contains(key)) return std::nullopt;
  return Take(key);
}

KeyedMutex::Hold KeyedMutex::Take(std::string_view key) {
  return Hold([this, entry = held_.emplace(key).first] {
    const std::lock_guard lock(mutex_);
    held_.erase(entry);
    // Waiters for different keys share this condition, so all must look.
    released_.notify_all();
  });
}

}  // namespace loom
