/*
 * Fits a request to the provider about to get it, and holds the default rules: simple chat tries
 * GLM first without reasoning, the three other task types try DeepSeek first with reasoning at
 * "high" or "max".
 */
#include "corvane/llm/route_rule.h"

namespace loom::corvane::llm {

void RouteRule::Apply(ChatRequest& request, const ProviderInfo& provider) const {
  if (thinking_mode && provider.name == kDeepSeek) {
    request.thinking_enabled = true;
    if (request.reasoning_effort.empty()) request.reasoning_effort = reason_effort;
  }
  // Set for DeepSeek or not, so no provider gets another's model.
  request.model = provider.model;
}

RouteRules DefaultRouteRules() {
  const auto reasoning = [](std::string effort) {
    return RouteRule{
        .providers = {kDeepSeek, kGLM}, .thinking_mode = true, .reason_effort = std::move(effort)};
  };
  return {{TaskType::kSimpleChat, {.providers = {kGLM, kDeepSeek}}},
          {TaskType::kComplexReasoning, reasoning("high")},
          {TaskType::kAgentTask, reasoning("max")},
          {TaskType::kCodeGeneration, reasoning("high")}};
}

}  // namespace loom::corvane::llm
