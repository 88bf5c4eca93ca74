/*
 * Each builder fills in one role from the constants of Role and moves its strings into the
 * message, so passing a temporary costs no copy.
 */
#include "corvane/llm/chat.h"

namespace loom::corvane::llm {

Message SystemMessage(std::string content) {
  return {.role = Role::kSystem, .content = std::move(content)};
}

Message UserMessage(std::string content) {
  return {.role = Role::kUser, .content = std::move(content)};
}

Message AssistantMessage(std::string content) {
  return {.role = Role::kAssistant, .content = std::move(content)};
}

Message ToolMessage(std::string tool_call_id, std::string content) {
  return {
      .role = Role::kTool, .content = std::move(content), .tool_call_id = std::move(tool_call_id)};
}

// Reasoning text and tool calls are left out; an empty span gives an empty string.
std::string JoinContents(std::span<const Message> messages) {
  std::string joined;
  for (const Message& message : messages) joined += message.content;
  return joined;
}

}  // namespace loom::corvane::llm
