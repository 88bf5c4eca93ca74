/*
 * Puts together the messages sent to the model for a turn. The system message comes first, then
 * client entries whose text is not stored, then the stored messages, and attachment texts are
 * added to the last one.
 */
#include "corvane/service/chat/prompt.h"

#include <set>

#include "base/core/text.h"

namespace loom::corvane::chat {

std::vector<llm::Message> BuildLLMMessages(const model::Conversation& conversation,
                                           std::span<const ChatHistoryMsg> client_history,
                                           std::span<const model::ChatMessage> stored,
                                           std::span<const AttachmentSummary> attachments) {
  std::string rules = fmt::format(
      "你是一个专业的 AI 助手，正在协助用户管理项目。当前对话主题：{}。", conversation.title);
  if (!conversation.summary.empty()) rules += "\n\n对话摘要：" + conversation.summary;
  std::vector<llm::Message> messages = {llm::SystemMessage(std::move(rules))};

  // Holds views, not copies, of texts that belong to the arguments.
  std::set<std::string_view> known;
  for (const auto& message : stored) known.insert(message.content);
  for (const auto& [role, content] : client_history) {
    // The role is checked first, so a client entry posing as a system message is dropped. Texts
    // are compared without their role: with "hi" stored, the entries "hi", "old", "old" add a
    // single "old".
    if (IsOneOf(role, {llm::Role::kUser, llm::Role::kAssistant}) && known.insert(content).second) {
      messages.push_back({.role = role, .content = content});
    }
  }
  for (const auto& message : stored) {
    // Without its calls, a turn that only called tools has nothing left to say.
    if (message.content.empty() && !message.tool_calls.empty()) continue;
    messages.push_back(
        {.role = message.role, .content = message.content, .tool_call_id = message.tool_call_id});
  }

  // There is at least the system message, so back() is valid.
  if (messages.back().role != llm::Role::kUser) return messages;
  for (const auto& attachment : attachments) {
    if (attachment.content.empty()) continue;
    messages.back().content += fmt::format("\n\n--- 附件：{} ---\n{}\n--- 附件结束 ---",
                                           attachment.filename, attachment.content);
  }
  return messages;
}

}  // namespace loom::corvane::chat
