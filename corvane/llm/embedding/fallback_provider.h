#pragma once

#include <string_view>

#include "corvane/llm/embedding/embedding_router.h"

namespace loom::corvane::llm {

// A unit vector made by hashing the text's character windows and words. Stored vectors depend on
// every detail of it.
Embedding TextToVector(std::string_view text);

// Needs no network and never fails.
class FallbackEmbeddingProvider final : public EmbeddingProvider {
 public:
  int Dim() const override { return kEmbeddingDim; }
  Result<std::vector<Embedding>> Embed(const Context& ctx,
                                       std::span<const std::string> texts) const override;
  std::string Name() const override { return "fallback-local"; }
};

}  // namespace loom::corvane::llm
