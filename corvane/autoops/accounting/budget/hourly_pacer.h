#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/core/clock.h"

namespace loom::corvane::autoops {

// Lets a recurring warning through once an hour for each project. Thread-safe.
class HourlyPacer {
 public:
  explicit HourlyPacer(const Clock& clock) : clock_(clock) {}

  bool Due(std::string_view project_id) {
    const std::lock_guard lock(mutex_);
    Time& last = last_[std::string(project_id)];
    if (clock_.Since(last) < 1h) return false;
    last = clock_.Now();
    return true;
  }

 private:
  const Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Time> last_;
};

}  // namespace loom::corvane::autoops
