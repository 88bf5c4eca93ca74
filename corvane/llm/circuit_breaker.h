#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/core/clock.h"
#include "base/json/json.h"

namespace loom::corvane::llm {

struct ProviderStats {
  int64_t total_calls = 0;
  int64_t total_success = 0;
  int64_t total_failures = 0;
  int64_t consecutive_fails = 0;
  int64_t circuit_open = 0;  // 1 or 0.
};
JSON_FIELDS(ProviderStats, total_calls, total_success, total_failures, consecutive_fails,
            OMIT_EMPTY(circuit_open));

// Counts one provider's outcomes, and keeps calls away from it while it keeps failing. Thread-safe.
class CircuitBreaker {
 public:
  CircuitBreaker(std::string provider, int threshold, Duration recovery, const Clock& clock)
      : provider_(std::move(provider)), threshold_(threshold), recovery_(recovery), clock_(clock) {}

  // Closes a circuit whose recovery time has passed; its failures then count from zero.
  bool IsAvailable();

  // Closes the circuit.
  void RecordSuccess();
  // A call or a health check that could not start. Opens the circuit at the threshold.
  void RecordRefusal();
  // A stream that broke off. It counts towards the threshold but opens nothing by itself.
  void RecordBrokenStream();

  ProviderStats Stats() const;

 private:
  void CountFailure();

  const std::string provider_;
  const int threshold_;
  const Duration recovery_;
  const Clock& clock_;

  mutable std::mutex mutex_;
  ProviderStats stats_;
  std::optional<Time> opened_at_;
};

}  // namespace loom::corvane::llm
