#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/json/json.h"
#include "corvane/agent/org/optimization/prompts.h"
#include "corvane/model/optimization.h"

namespace loom::corvane::llm {
class Gateway;
}

namespace loom::corvane::agent {

// The model's advice, and what it took to get it.
struct OptimizeResult {
  std::string summary;
  std::string priority_level;
  std::optional<std::vector<model::Suggestion>> suggestions;
  std::optional<std::map<std::string, std::string>> optimized_prompts;  // By agent id.
  std::optional<JsonMap> optimized_skills;                              // By skill id.
  std::string estimated_cost_saving;

  std::string raw_response;
  double cost = 0;  // In yuan, estimated from the lengths of prompt and answer.
  int64_t duration_ms = 0;
};
JSON_FIELDS(OptimizeResult, summary, priority_level, suggestions, optimized_prompts,
            optimized_skills, estimated_cost_saving);

// Asks the model for advice, at the expense of the context's project. Stores nothing. Thread-safe.
class OptimizationEngine {
 public:
  OptimizationEngine(llm::Gateway& llm, Clock& clock) : llm_(llm), clock_(clock) {}

  Result<OptimizeResult> RegularOptimize(const Context& ctx,
                                         const RegularOptimizeInput& input) const;
  Result<OptimizeResult> DeepOptimize(const Context& ctx, const DeepOptimizeInput& input) const;

 private:
  struct Response {
    std::string content;
    double cost = 0;
    Duration duration{};
  };

  Result<Response> CallLLM(const Context& ctx, const std::string& prompt,
                           std::string_view depth) const;
  static Result<OptimizeResult> Parse(const Response& response);

  llm::Gateway& llm_;
  Clock& clock_;
};

}  // namespace loom::corvane::agent
