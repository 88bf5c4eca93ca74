#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/core/context.h"
#include "base/core/time.h"

namespace loom::corvane::tools {

// Caps how many events models may inject in one round. It lives in memory. Thread-safe.
class EmitBudget {
 public:
  static constexpr int64_t kRoundLimit = 40;

  // Grants all of `count` or nothing. Gives what the round had used before.
  Result<int64_t> Reserve(const std::string& round_key, int64_t count);

 private:
  std::mutex mutex_;
  std::map<std::string, int64_t> used_;
};

// What counts as the caller's round: its auto-ops round, else its task, else the calendar minute.
std::string EmitRoundKey(const Context& ctx, Time now);

}  // namespace loom::corvane::tools
