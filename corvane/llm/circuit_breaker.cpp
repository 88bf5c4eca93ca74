/*
 * Tracks one provider's run of failures under a mutex. The circuit is open while `opened_at_`
 * holds a time: refusals set it, a success or an elapsed recovery time clears it.
 */
#include "corvane/llm/circuit_breaker.h"

#include "base/log/log.h"

namespace loom::corvane::llm {

bool CircuitBreaker::IsAvailable() {
  const std::lock_guard lock(mutex_);
  if (!opened_at_) return true;
  // At exactly the recovery time the provider is still unavailable.
  if (clock_.Since(*opened_at_) <= recovery_) return false;
  opened_at_.reset();
  stats_.consecutive_fails = 0;
  log::Info("circuit breaker half-open, attempting recovery", {{"provider", provider_}});
  return true;
}

void CircuitBreaker::RecordSuccess() {
  const std::lock_guard lock(mutex_);
  opened_at_.reset();
  stats_.consecutive_fails = 0;
  ++stats_.total_calls;
  ++stats_.total_success;
}

void CircuitBreaker::RecordRefusal() {
  const std::lock_guard lock(mutex_);
  CountFailure();
  // Broken streams count here too: with a threshold of 3, two of them and one refusal open the
  // circuit.
  if (stats_.consecutive_fails < threshold_) return;
  opened_at_ = clock_.Now();
  log::Warn("circuit breaker opened", {{"provider", provider_}});
}

void CircuitBreaker::RecordBrokenStream() {
  const std::lock_guard lock(mutex_);
  CountFailure();
}

ProviderStats CircuitBreaker::Stats() const {
  const std::lock_guard lock(mutex_);
  ProviderStats stats = stats_;
  stats.circuit_open = opened_at_ ? 1 : 0;
  return stats;
}

// The caller must hold `mutex_`.
void CircuitBreaker::CountFailure() {
  ++stats_.consecutive_fails;
  ++stats_.total_calls;
  ++stats_.total_failures;
}

}  // namespace loom::corvane::llm
