/*
 * Tries the providers in list order and returns the first success whole, never mixing vectors of
 * two providers. A failure is logged and remembered, so the last one can be reported when the list
 * runs out. A single text takes the same path as a list of one.
 */
#include "corvane/llm/embedding/embedding_router.h"

#include <optional>

#include "base/log/log.h"

namespace loom::corvane::llm {

Result<std::vector<Embedding>> EmbeddingRouter::Embed(const Context& ctx,
                                                      std::span<const std::string> texts) const {
  std::optional<Error> last_error;
  for (const auto& provider : providers_) {
    auto vectors = provider->Embed(ctx, texts);
    if (vectors) return vectors;
    last_error = vectors.error();
    log::Warn("embedding provider failed, trying next provider",
              {{"error", *last_error}, {"provider", provider->Name()}});
  }
  // Unset only if the loop never ran, that is, with no providers.
  if (last_error) return last_error->Wrap("all embedding providers failed, last error");
  return Errorf("no embedding provider configured");
}

Result<Embedding> EmbeddingRouter::EmbedSingle(const Context& ctx, const std::string& text) const {
  // The text is embedded where it lies: a long query is not copied to be sent.
  auto vectors = TRY(Embed(ctx, std::span<const std::string>(&text, 1)));
  // Calling `front()` on an empty vector would be undefined.
  if (vectors.empty()) return Errorf("empty embedding result");
  return std::move(vectors.front());
}

}  // namespace loom::corvane::llm
