#include "skerrit/scanner/debouncer.h"

namespace loom::skerrit::scanner {

void Debouncer::Touch(const std::string& path) {
  const std::lock_guard lock(mutex_);
  touched_[path] = clock_.Now();
}

std::vector<std::string> Debouncer::TakeSettled() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> settled;
  for (const auto& [path, time] : touched_) {
    if (clock_.Since(time) >= interval_) settled.push_back(path);
  }
  for (const std::string& path : settled) touched_.erase(path);
  return settled;
}

}  // namespace loom::skerrit::scanner
