// The outside chat services. What a configuration leaves empty, except the weight and the prices,
// takes the service's default.
#pragma once

#include <memory>

#include "corvane/config/config.h"
#include "corvane/llm/provider.h"

namespace loom::corvane::llm {

std::shared_ptr<const Provider> NewDeepSeekProvider(const config::LLMProviderConfig& config);
std::shared_ptr<const Provider> NewGLMProvider(const config::LLMProviderConfig& config);

}  // namespace loom::corvane::llm
