#pragma once

#include <functional>
#include <utility>

namespace loom {

// Runs an action when it is destroyed, unless that was called off. Moving hands the duty on.
class [[nodiscard]] ScopeExit {
 public:
  ScopeExit() = default;
  explicit ScopeExit(std::move_only_function<void()> action) : action_(std::move(action)) {}
  ScopeExit(ScopeExit&& other) noexcept : action_(std::exchange(other.action_, nullptr)) {}
  ScopeExit& operator=(ScopeExit other) noexcept {
    action_.swap(other.action_);
    return *this;
  }
  ~ScopeExit() {
    if (action_) action_();
  }

  void Dismiss() { action_ = nullptr; }

 private:
  std::move_only_function<void()> action_;
};

// Keeps a callback registered. Once it is destroyed the callback is not running on another thread
// and will never run, so the callback may refer to whatever outlives the subscription.
using Subscription = ScopeExit;

}  // namespace loom
