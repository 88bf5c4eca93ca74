#pragma once

#include <cstdint>
#include <string>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/llm/chat.h"
#include "corvane/llm/chunk_stream.h"

namespace loom::corvane::llm {

inline constexpr auto kDeepSeek = "deepseek";
inline constexpr auto kGLM = "glm";

struct ProviderInfo {
  std::string name;
  std::string model;
  int64_t weight = 0;     // Its share in the weighted random order.
  double input_cost = 0;  // Per 1,000 tokens, like output_cost.
  double output_cost = 0;
  int64_t max_tokens = 0;
};
JSON_FIELDS(ProviderInfo, name, model, weight, input_cost, output_cost, max_tokens);

// A chat model service. Thread-safe.
class Provider {
 public:
  virtual ~Provider() = default;

  // A minimal real call.
  virtual Result<void> HealthCheck(const Context& ctx) const = 0;
  virtual const ProviderInfo& Info() const = 0;
  const std::string& Name() const { return Info().name; }
  // An error means that nothing was started.
  virtual Result<ChunkStream> StreamChat(const Context& ctx, const ChatRequest& request) const = 0;
};

}  // namespace loom::corvane::llm
