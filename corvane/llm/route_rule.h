#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corvane/llm/chat.h"
#include "corvane/llm/provider.h"

namespace loom::corvane::llm {

// How the calls of one task type are routed.
struct RouteRule {
  std::vector<std::string> providers;  // In the order to try; the others follow.
  bool thinking_mode = false;          // Switches DeepSeek's reasoning on.
  std::string reason_effort;           // Used then, unless the request names one.

  // Makes `request` the one `provider` gets: its model and reasoning. Nothing else changes, so a
  // request can be adjusted for one provider after another without copying its messages.
  void Apply(ChatRequest& request, const ProviderInfo& provider) const;
};

// By task type.
using RouteRules = std::map<std::string, RouteRule, std::less<>>;

RouteRules DefaultRouteRules();

}  // namespace loom::corvane::llm
