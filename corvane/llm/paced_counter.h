#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/log/log.h"

namespace loom::corvane::llm {

// What recurs with every call is logged the first time and then every hundredth.
constexpr bool IsWorthLogging(int64_t count) { return count == 1 || count % 100 == 0; }

// Counts one kind of billing anomaly, and warns of it at that pace. Thread-safe.
class PacedCounter {
 public:
  // `reason` must outlive the counter.
  explicit PacedCounter(std::string_view reason) : reason_(reason) {}

  void Raise(std::string_view purpose, std::string_view warning) {
    if (const int64_t count = ++count_; IsWorthLogging(count)) {
      log::Warn(warning, {{"count", count}, {"reason", reason_}, {"purpose", purpose}});
    }
  }

  int64_t count() const { return count_; }

 private:
  const std::string_view reason_;
  std::atomic<int64_t> count_ = 0;
};

}  // namespace loom::corvane::llm
