#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/core/clock.h"
#include "corvane/connector/registry.h"
#include "corvane/notify/outbound/config.h"
#include "corvane/notify/outbound/job.h"
#include "corvane/notify/outbound/targets.h"

namespace loom::corvane::notify {

// Delivers jobs through the connectors: without repeats, paced, capped per channel and day, and
// retried. Failures are only logged. For one thread.
class Dispatcher {
 public:
  Dispatcher(connector::Registry& registry, Clock& clock, const Config& config)
      : registry_(registry), clock_(clock), config_(config) {}

  // Once `running` has ended nothing more is waited for: an attempt whose pacing was cut short is
  // still made, and no retry or later channel follows. An attempt under way goes on until `ctx`
  // ends.
  void Dispatch(const Context& ctx, const Context& running, const Job& job);

 private:
  bool IsRepeat(const Job& job);
  void SendWithRetry(const Context& ctx, const Context& running, const Job& job,
                     const Target& target);
  bool AllowSend(const std::string& provider);
  void WaitForInterval(const Context& running);
  bool Attempt(const Context& ctx, const Job& job, const Target& target);

  connector::Registry& registry_;
  Clock& clock_;
  const Config& config_;

  std::map<std::string, Time> repeat_until_;  // By the digest of a job.
  Time last_attempt_;
  Time day_;
  std::map<std::string, int64_t> asked_today_;  // By provider; refused attempts count too.
};

}  // namespace loom::corvane::notify
