#pragma once

#include "corvane/config/config.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/llm/embedding/embedding_usage.h"

namespace loom::corvane::llm {

// The remote provider, if there is a key for one, and then the local one. Without a key of its own
// it borrows the key and the address of DeepSeek's chat service, or else of GLM's.
EmbeddingRouter NewEmbeddingRouter(config::EmbeddingConfig embedding, const config::LLMConfig& chat,
                                   EmbeddingUsage& usage);

}  // namespace loom::corvane::llm
