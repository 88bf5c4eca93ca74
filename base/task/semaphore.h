#pragma once

#include <optional>
#include <variant>

#include "base/core/scope_exit.h"
#include "base/task/queue.h"

namespace loom {

// Bounds how many pieces of work run at once. Thread-safe; it must outlive its permits.
class Semaphore {
 public:
  // Gives its place back when destroyed.
  using Permit = ScopeExit;

  explicit Semaphore(size_t places) : taken_(places) {}

  // Waits for a place; fails when `ctx` ends first.
  Result<Permit> Acquire(const Context& ctx) {
    while (!taken_.Send(ctx, {})) TRY(ctx.Check());
    return MakePermit();
  }

  std::optional<Permit> TryAcquire() {
    if (!taken_.TrySend({})) return std::nullopt;
    return MakePermit();
  }

  size_t taken() const { return taken_.size(); }

 private:
  Permit MakePermit() {
    return Permit([this] { taken_.TryReceive(); });
  }

  Queue<std::monostate> taken_;
};

}  // namespace loom
