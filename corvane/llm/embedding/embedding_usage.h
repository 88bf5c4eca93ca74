#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace loom::corvane::llm {

// Counts what remote embedding consumes. No project is billed for it. Thread-safe.
class EmbeddingUsage {
 public:
  // Without `measured_tokens` above 0 the tokens are estimated from the texts.
  void Record(std::string_view provider, std::span<const std::string> texts,
              int64_t measured_tokens);

  // The five totals, and "provider:<name>:calls" for each provider that was used.
  std::map<std::string, int64_t> Stats() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int64_t> counts_{{"calls", 0},
                                         {"texts", 0},
                                         {"measured_input_tokens", 0},
                                         {"estimated_input_tokens", 0},
                                         {"calls_without_usage", 0}};
};

}  // namespace loom::corvane::llm
