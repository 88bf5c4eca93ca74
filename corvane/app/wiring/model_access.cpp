/*
 * Builds the model router, billing and embeddings, then registers a chat provider for each of two
 * configured API keys.
 */
#include "corvane/app/wiring/model_access.h"

#include "base/log/log.h"
#include "corvane/llm/embedding/configured_router.h"
#include "corvane/llm/providers/chat_providers.h"

namespace loom::corvane::wiring {

ModelAccess::ModelAccess(Core& core)
    : router(core.config.llm.router, core.db, core.clock),
      billing(core.db, core.clock),
      embeddings(llm::NewEmbeddingRouter(core.config.knowledge.embedding, core.config.llm,
                                         embedding_usage)) {
  // The two keys are checked independently, and a missing one is no error: with an empty DeepSeek
  // key and a GLM key set, one warning is logged and GLM alone is registered.
  if (const auto& deepseek = core.config.llm.deepseek; deepseek.api_key.empty()) {
    log::Warn("deepseek api_key not set, provider not registered");
  } else {
    router.RegisterProvider(llm::NewDeepSeekProvider(deepseek));
  }
  if (const auto& glm = core.config.llm.glm; glm.api_key.empty()) {
    log::Warn("glm api_key not set, provider not registered");
  } else {
    router.RegisterProvider(llm::NewGLMProvider(glm));
  }
}

}  // namespace loom::corvane::wiring
