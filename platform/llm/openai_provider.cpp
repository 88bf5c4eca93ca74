/*
 * Posts a chat request and wraps the open response in an AnswerReader. StreamChat therefore
 * returns once the status is known, and the events are read as the caller pulls chunks.
 */
#include "platform/llm/openai_provider.h"

#include "base/core/text.h"
#include "base/http/status.h"
#include "platform/llm/answer_reader.h"

namespace loom::platform::llm {

Result<ChunkStream> OpenAIProvider::StreamChat(const Context& ctx,
                                               const ChatRequest& request) const {
  return ChunkStream(
      AnswerReader(TRY(Send(ctx, request), "{} request failed", name_), config_.model));
}

Result<http::ResponseStream> OpenAIProvider::Send(const Context& ctx,
                                                  const ChatRequest& request) const {
  constexpr size_t kMaxRefusalBytes = 4096;
  // "include_usage" asks for the usage event that AnswerReader puts into its last chunk.
  Json body{{"model", config_.model},
            {"messages", request.messages},
            {"stream", true},
            {"stream_options", {{"include_usage", true}}},
            {"max_tokens", config_.max_tokens}};
  if (!request.tools.empty()) body.Set("tools", request.tools).Set("tool_choice", "auto");

  // A base URL ending in "/v1/" or "/v1" gives "/v1/chat/completions" alike.
  const std::string url = TrimRight(config_.base_url, "/") + "/chat/completions";
  auto answer = TRY(client_.Open(
      ctx, http::PostJson(url, body.Encode()).With("Authorization", "Bearer " + config_.api_key)));
  if (answer.status == http::kStatusOk) return answer;
  // The error quotes at most 4096 bytes of the refusal, or nothing if reading it fails.
  return Errorf("API returned status {}: {}", answer.status,
                answer.ReadUpTo(kMaxRefusalBytes).value_or(""));
}

}  // namespace loom::platform::llm
