#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/clock.h"

namespace loom::skerrit::scanner {

// Holds changed files back until they have been left alone for a while. Thread-safe.
class Debouncer {
 public:
  Debouncer(const Clock& clock, Duration interval) : clock_(clock), interval_(interval) {}

  Duration interval() const { return interval_; }

  void Touch(const std::string& path);
  // Removes and gives the paths that were last touched at least one interval ago.
  std::vector<std::string> TakeSettled();

 private:
  const Clock& clock_;
  const Duration interval_;
  std::mutex mutex_;
  std::map<std::string, Time> touched_;
};

}  // namespace loom::skerrit::scanner
