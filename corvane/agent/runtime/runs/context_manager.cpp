/*
 * Keeps a run's messages in two lists, system and dialog, and shortens the dialog once the
 * estimated size of both reaches a threshold. The owner adds messages, calls CheckAndCompress
 * before a model call, and then sends what BuildMessages returns. Compression picks the older part
 * of the dialog, has the model sum it up from a transcript, and puts that summary in its place.
 * System messages count towards the size but are not shortened.
 */
#include "corvane/agent/runtime/runs/context_manager.h"

#include "base/core/number.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/configs/config_loader.h"

namespace loom::corvane::agent {
namespace {

constexpr double kCompressionShare = 0.8;
constexpr int64_t kBytesPerToken = 4;
constexpr size_t kKeptMessages = 4;
constexpr int64_t kSummaryTokens = 4096;
constexpr auto kSummaryPrompt = "请将以下对话历史压缩为简洁的摘要，保留关键信息、决策和待办事项。";

size_t CountBytes(std::span<const llm::Message> messages) {
  size_t bytes = 0;
  for (const llm::Message& message : messages) {
    bytes += message.content.size();
    for (const llm::ToolCall& call : message.tool_calls) {
      bytes += call.function.name.size() + call.function.arguments.size();
    }
  }
  return bytes;
}

std::string Transcript(std::span<const llm::Message> messages) {
  std::string text = "以下是需要压缩的对话历史：\n\n";
  for (int number = 0; const llm::Message& message : messages) {
    text += fmt::format("[消息 {}] 角色: {}\n", ++number, message.role);
    if (!message.content.empty()) text += fmt::format("内容: {}\n", message.content);
    for (const llm::ToolCall& call : message.tool_calls) {
      text += fmt::format("工具调用: {}({})\n", call.function.name, call.function.arguments);
    }
    text += '\n';
  }
  return text;
}

}  // namespace

// A limit of 100000 tokens gives a threshold of 80000, which the estimate reaches at 320000 bytes
// of text.
ContextManager::ContextManager(int64_t max_tokens, llm::Gateway& llm)
    : threshold_(
          TruncateToInt(static_cast<double>(TokenLimitOrDefault(max_tokens)) * kCompressionShare)),
      llm_(llm) {}

void ContextManager::Add(llm::Message message) {
  auto& list = message.role == llm::Role::kSystem ? system_ : dialog_;
  list.push_back(std::move(message));
}

std::vector<llm::Message> ContextManager::BuildMessages() const {
  std::vector<llm::Message> messages = system_;
  messages.insert(messages.end(), dialog_.begin(), dialog_.end());
  return messages;
}

int64_t ContextManager::EstimateTokens() const {
  return static_cast<int64_t>(CountBytes(system_) + CountBytes(dialog_)) / kBytesPerToken;
}

Result<void> ContextManager::CheckAndCompress(const Context& ctx) {
  const int64_t before = EstimateTokens();
  if (before < threshold_) return {};
  log::Info("context compression triggered",
            {{"current_tokens", before}, {"threshold", threshold_}});
  // With four dialog messages or fewer there is nothing to take, and the call still succeeds.
  const size_t count = CountSummarisable();
  if (count == 0) {
    log::Warn("dialog history too short to compress");
    return {};
  }

  const auto summary = Summarise(ctx, std::span(dialog_).first(count));
  log::ErrorIfFailed(summary, "LLM summary call failed");
  // Without a summary, TRY returns before the assignment, so the old dialog stays whole. A summary
  // from an earlier round also sits at the front and is summed up again with what followed it.
  dialog_.front() = llm::UserMessage(fmt::format("<context_summary>\n{}\n</context_summary>",
                                                 TRY(summary, "context compress failed")));
  // The summary took the first slot, so the other count - 1 go: of 10 messages with a count of 6,
  // the summary and the last 4 remain.
  dialog_.erase(dialog_.begin() + 1, dialog_.begin() + static_cast<ptrdiff_t>(count));
  log::Info(
      "context compression completed",
      {{"before_tokens", before}, {"after_tokens", EstimateTokens()}, {"compressed_msgs", count}});
  return {};
}

// Starts from all but the last 4 messages and moves back while the first kept one is a tool
// result. If message 6 of 10, counted from 0, is a result and message 5 holds its call, the count
// falls from 6 to 5 and both are kept.
size_t ContextManager::CountSummarisable() const {
  size_t count = dialog_.size() - std::min(dialog_.size(), kKeptMessages);
  while (count > 0 && dialog_[count].role == llm::Role::kTool) --count;
  return count;
}

Result<std::string> ContextManager::Summarise(const Context& ctx,
                                              std::span<const llm::Message> messages) const {
  const std::string transcript = Transcript(messages);
  auto summary =
      TRY(llm_.Ask(ctx, llm::AgentBill("context_compress", transcript),
                   {.messages = {llm::SystemMessage(kSummaryPrompt), llm::UserMessage(transcript)},
                    .max_tokens = kSummaryTokens,
                    .task_type = llm::TaskType::kSimpleChat}));
  // An empty text would wipe out the older messages, so it counts as a failure.
  if (summary.empty()) return Error("LLM returned empty summary");
  return summary;
}

}  // namespace loom::corvane::agent
