#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/core/context.h"
#include "base/core/scope_exit.h"

namespace loom {

// One lock for each key, such as a project id, that costs nothing while it is not held. A hold may
// be moved to another thread. Thread-safe; it must outlive its holds.
class KeyedMutex {
 public:
  // Releases the key when destroyed.
  using Hold = ScopeExit;

  // Waits for the key; fails when `ctx` ends first.
  Result<Hold> Lock(const Context& ctx, std::string_view key);
  std::optional<Hold> TryLock(std::string_view key);

 private:
  Hold Take(std::string_view key);

  std::mutex mutex_;
  std::condition_variable_any released_;
  std::set<std::string, std::less<>> held_;
};

}  // namespace loom
