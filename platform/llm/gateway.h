#pragma once

#include <vector>

#include "platform/llm/openai_provider.h"

namespace loom::platform::llm {

// The assistant's models: DeepSeek and GLM, as far as they have keys. Thread-safe.
class Gateway {
 public:
  explicit Gateway(const config::LLMConfig& config);

  // Answers from the first provider. The next takes over when that one does not start or breaks
  // before its first chunk; later failures reach the reader. `request` must outlive the stream.
  Result<ChunkStream> StreamChat(const Context& ctx, const ChatRequest& request) const;

 private:
  void RegisterProvider(std::string name, const config::LLMProviderConfig& config);

  std::vector<OpenAIProvider> providers_;
};

}  // namespace loom::platform::llm
