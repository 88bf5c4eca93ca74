/*
 * Registers the providers that have a key and opens answers from them, DeepSeek before GLM. A
 * provider can fail on opening, which StreamChat handles, or on the first read, which the wrapper
 * around the primary's stream handles.
 */
#include "platform/llm/gateway.h"

#include "base/log/log.h"

namespace loom::platform::llm {
namespace {

ChunkStream WithFallback(ChunkStream primary, const OpenAIProvider& fallback, const Context& ctx,
                         const ChatRequest& request) {
  // The fallback is held by reference too, so the Gateway must outlive the stream.
  return [stream = std::move(primary), &fallback, ctx, &request, begun = false]() mutable {
    auto chunk = stream();
    // The exchange stands first so that the first call sets `begun` whatever its result. From the
    // second call on, errors pass through, since a restart would repeat text already given out. A
    // finished context would end the fallback as well.
    if (std::exchange(begun, true) || chunk || ctx.Done()) return chunk;

    log::Warn("stream interrupted before any output, trying fallback provider",
              {{"next", fallback.name()}});
    auto replacement = fallback.StreamChat(ctx, request);
    if (!log::WarnIfFailed(replacement, "fallback provider stream chat failed")) return chunk;
    stream = std::move(*replacement);
    return stream();
  };
}

}  // namespace

Gateway::Gateway(const config::LLMConfig& config) {
  RegisterProvider("deepseek", config.deepseek);
  RegisterProvider("glm", config.glm);
}

Result<ChunkStream> Gateway::StreamChat(const Context& ctx, const ChatRequest& request) const {
  if (providers_.empty()) return Errorf("no LLM provider configured");
  const OpenAIProvider& last = providers_.back();
  // With one provider, front and back are the same object, and it is not tried twice.
  if (const OpenAIProvider& primary = providers_.front(); &primary != &last) {
    auto stream = primary.StreamChat(ctx, request);
    if (log::WarnIfFailed(stream, "primary provider failed, trying fallback",
                          {{"primary", primary.name()}}))
      return WithFallback(std::move(*stream), last, ctx, request);
  }
  auto stream = last.StreamChat(ctx, request);
  log::WarnIfFailed(stream, "provider stream chat failed", {{"provider", last.name()}});
  return stream;
}

void Gateway::RegisterProvider(std::string name, const config::LLMProviderConfig& config) {
  if (config.api_key.empty()) return;
  log::Info(fmt::format("LLM provider {} registered", name), {{"model", config.model}});
  providers_.emplace_back(std::move(name), config);
}

}  // namespace loom::platform::llm
