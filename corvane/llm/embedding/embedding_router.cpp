#include "corvane/llm/embedding/embedding_router.h"

#include <array>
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
  if (last_error) return last_error->Wrap("all embedding providers failed, last error");
  return Errorf("no embedding provider configured");
}

Result<Embedding> EmbeddingRouter::EmbedSingle(const Context& ctx, std::string_view text) const {
  auto vectors = TRY(Embed(ctx, std::array{std::string(text)}));
  if (vectors.empty()) return Errorf("empty embedding result");
  return std::move(vectors.front());
}

}  // namespace loom::corvane::llm
