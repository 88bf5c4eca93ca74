#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::corvane::llm {

using Embedding = std::vector<float>;

// The width of the database's vector columns.
inline constexpr int kEmbeddingDim = 1024;

// Turns texts into vectors. Thread-safe.
class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;

  virtual int Dim() const = 0;
  // One vector for each text, in their order.
  virtual Result<std::vector<Embedding>> Embed(const Context& ctx,
                                               std::span<const std::string> texts) const = 0;
  virtual std::string Name() const = 0;
};

// Asks its providers in order until one succeeds. The engine's last provider is a local one, so
// there it never fails. It does not split a list. Thread-safe.
class EmbeddingRouter {
 public:
  using Providers = std::vector<std::shared_ptr<const EmbeddingProvider>>;

  explicit EmbeddingRouter(Providers providers) : providers_(std::move(providers)) {}

  bool IsConfigured() const { return !providers_.empty(); }
  // Of the first provider; 0 without one.
  int Dim() const { return IsConfigured() ? providers_.front()->Dim() : 0; }

  Result<std::vector<Embedding>> Embed(const Context& ctx,
                                       std::span<const std::string> texts) const;
  Result<Embedding> EmbedSingle(const Context& ctx, const std::string& text) const;

 private:
  const Providers providers_;
};

}  // namespace loom::corvane::llm
