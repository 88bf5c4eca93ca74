#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/core/clock.h"

namespace loom::corvane::evo {

// Keeps reviews and models from sensing a project more often than is useful. It forgets at a
// restart. Thread-safe.
class SenseGate {
 public:
  static constexpr Duration kCooldown = 30min;

  explicit SenseGate(Clock& clock) : clock_(clock) {}

  // An admission starts the cooldown, whatever becomes of the work.
  bool Acquire(const std::string& project_id) {
    const std::lock_guard lock(mutex_);
    const Time now = clock_.Now();
    Time& admitted = admitted_[project_id];
    if (now < admitted + kCooldown) return false;
    admitted = now;
    return true;
  }

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Time> admitted_;
};

}  // namespace loom::corvane::evo
