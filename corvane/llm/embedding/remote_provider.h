#pragma once

#include <memory>

#include "corvane/config/config.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/llm/embedding/embedding_usage.h"

namespace loom::corvane::llm {

// The service that `config.provider` names: "glm", "dashscope", and DeepSeek for any other text.
// What the configuration leaves empty takes that service's default. `usage` must outlive it.
std::shared_ptr<const EmbeddingProvider> NewRemoteEmbeddingProvider(
    const config::EmbeddingConfig& config, EmbeddingUsage& usage);

}  // namespace loom::corvane::llm
