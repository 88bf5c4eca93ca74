#include "testing/model_server/model_reply.h"

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::test {
namespace {

std::string ChoiceEvent(const Json& delta, const Json& finish_reason = {}) {
  const Json choice{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}};
  return json::Encode({{"choices", Json::Array({choice})}});
}

std::string ToolEvent(const Json& piece) {
  return ChoiceEvent({{"tool_calls", Json::Array({piece})}});
}

std::string UsageEvent(const corvane::llm::Usage& usage) {
  const Json counts{{"prompt_tokens", usage.prompt_tokens},
                    {"completion_tokens", usage.completion_tokens},
                    {"total_tokens", usage.prompt_tokens + usage.completion_tokens},
                    {"completion_tokens_details", {{"reasoning_tokens", usage.reasoning_tokens}}},
                    {"prompt_cache_hit_tokens", usage.cache_read_tokens},
                    {"prompt_cache_miss_tokens", usage.cache_miss_tokens}};
  return json::Encode({{"choices", Json::Array()}, {"usage", counts}});
}

}  // namespace

ModelReply ModelReply::Deltas(std::vector<std::string> pieces) {
  ModelReply reply;
  reply.deltas_ = std::move(pieces);
  return reply;
}

ModelReply ModelReply::Refusal(int status, std::string body) {
  ModelReply reply(std::move(body));
  reply.refusal_status_ = status;
  return reply;
}

ModelReply ModelReply::WithReasoning(std::string text) && {
  reasoning_ = std::move(text);
  return std::move(*this);
}

ModelReply ModelReply::Calling(std::string tool, const Json& arguments) && {
  calls_.push_back({std::move(tool), arguments.Encode()});
  return std::move(*this);
}

ModelReply ModelReply::FinishedBy(std::string reason) && {
  finish_reason_ = std::move(reason);
  return std::move(*this);
}

ModelReply ModelReply::WithUsage(std::optional<corvane::llm::Usage> usage) && {
  usage_ = usage;
  return std::move(*this);
}

ModelReply ModelReply::ThenBreak() && {
  ending_ = Ending::kBreak;
  return std::move(*this);
}

ModelReply ModelReply::ThenHang() && {
  ending_ = Ending::kHang;
  return std::move(*this);
}

Answer ModelReply::ToAnswer() const {
  if (refusal_status_) return http::TextReply(*refusal_status_, deltas_.front());

  std::vector<std::string> events = DeltaEvents();
  if (ending_ == Ending::kHang) {
    std::string frames = ": started\n\n";
    for (const std::string& event : events) frames += "data: " + event + "\n\n";
    return Answer::Hang(std::move(frames));
  }
  if (ending_ == Ending::kFinish) {
    events.push_back(ChoiceEvent(
        Json::Object(), FirstNonEmpty({finish_reason_, calls_.empty() ? "stop" : "tool_calls"})));
    if (usage_) events.push_back(UsageEvent(*usage_));
    events.emplace_back("[DONE]");
  }
  return Answer::Events(std::move(events));
}

std::vector<std::string> ModelReply::DeltaEvents() const {
  std::vector<std::string> events{
      ChoiceEvent({{"role", "assistant"}, {"reasoning_content", reasoning_}})};
  for (const std::string& delta : deltas_) events.push_back(ChoiceEvent({{"content", delta}}));
  for (size_t index = 0; index < calls_.size(); ++index) {
    const auto& [name, arguments] = calls_[index];
    const std::string head = CutBytes(arguments, arguments.size() / 2);
    events.push_back(ToolEvent({{"index", index},
                                {"id", fmt::format("call_{}", index + 1)},
                                {"function", {{"name", name}, {"arguments", head}}}}));
    events.push_back(ToolEvent(
        {{"index", index}, {"function", {{"arguments", arguments.substr(head.size())}}}}));
  }
  return events;
}

}  // namespace loom::test
