#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace loom::corvane::connector {

// Remembers the ids of the latest messages, however old they are. Thread-safe.
class Deduplicator {
 public:
  static constexpr size_t kCapacity = 1000;

  // Returns whether the id is new.
  bool Mark(const std::string& id);
  void Forget(const std::string& id);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;
  std::deque<std::string> order_;  // Oldest first.
};

}  // namespace loom::corvane::connector
