#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "base/core/clock.h"

namespace loom::corvane::connector {

// Counts the arrivals of the last second, by key. Thread-safe.
class RateWindow {
 public:
  explicit RateWindow(const Clock& clock) : clock_(clock) {}

  // Records one arrival, and gives the number of earlier ones that lie within the last second.
  size_t Arrivals(const std::string& key);

 private:
  const Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Time>> hits_;  // Oldest first; never empty.
};

}  // namespace loom::corvane::connector
