/*
 * Assembles the embedding router from configuration. Key and address are settled first, on the
 * function's own copy of the settings, so the caller's stay as they were. Only then is the list of
 * providers built from them.
 */
#include "corvane/llm/embedding/configured_router.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/llm/embedding/fallback_provider.h"
#include "corvane/llm/embedding/remote_provider.h"
#include "corvane/llm/provider.h"

namespace loom::corvane::llm {
namespace {

// Key and address are taken as a pair, so a `base_url` set without a key is overwritten. A
// provider name that is already set is kept.
void BorrowIfKeyless(config::EmbeddingConfig& embedding, std::string_view name,
                     const config::LLMProviderConfig& lender) {
  if (!embedding.api_key.empty() || lender.api_key.empty()) return;
  embedding.api_key = lender.api_key;
  embedding.base_url = lender.base_url;
  if (embedding.provider.empty()) embedding.provider = name;
}

}  // namespace

EmbeddingRouter NewEmbeddingRouter(config::EmbeddingConfig embedding, const config::LLMConfig& chat,
                                   EmbeddingUsage& usage) {
  BorrowIfKeyless(embedding, kDeepSeek, chat.deepseek);
  // Does nothing once the line above has found a key.
  BorrowIfKeyless(embedding, kGLM, chat.glm);

  EmbeddingRouter::Providers providers;
  if (embedding.api_key.empty()) {
    log::Warn("embedding api_key not set, embedding features disabled");
  } else {
    providers.push_back(NewRemoteEmbeddingProvider(embedding, usage));
    log::Info("embedding provider registered",
              {{"provider", FirstNonEmpty({embedding.provider, kDeepSeek})}});
  }
  // Must come last: it never fails, so no provider after it would be asked.
  providers.push_back(std::make_shared<FallbackEmbeddingProvider>());
  log::Info("fallback embedding provider registered as backup");
  return EmbeddingRouter(std::move(providers));
}

}  // namespace loom::corvane::llm
