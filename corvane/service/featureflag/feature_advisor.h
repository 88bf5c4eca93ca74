#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/llm/gateway.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::featureflag {

struct FeatureSuggestion {
  std::string feature_key;
  std::string name;
  std::string reason;
  std::string priority;  // The model is asked for "high", "medium" or "low".
  bool should_enable = false;
};
JSON_FIELDS(FeatureSuggestion, feature_key, name, reason, priority, should_enable);

struct SuggestResponse {
  std::vector<FeatureSuggestion> suggestions;
  std::string summary;
};
JSON_FIELDS(SuggestResponse, suggestions, summary);

// Asks a model which features a project should switch on. It switches nothing. Thread-safe.
class FeatureAdvisor {
 public:
  FeatureAdvisor(db::Database db, const FeatureFlagService& flags, llm::Gateway& llm)
      : db_(std::move(db)), flags_(flags), llm_(llm) {}

  // Fails only when the flags cannot be listed. Without a usable answer of the model, it lists the
  // features that are off for a person to judge.
  Result<SuggestResponse> SuggestEnable(const Context& ctx, uint64_t project_id,
                                        std::string_view project_name) const;

 private:
  std::string BuildPrompt(const Context& ctx, const std::string& project_id,
                          std::string_view project_name,
                          std::span<const model::FeatureFlag> flags) const;
  std::optional<SuggestResponse> AskModel(const Context& ctx, const std::string& prompt) const;

  const db::Database db_;
  const FeatureFlagService& flags_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::featureflag
