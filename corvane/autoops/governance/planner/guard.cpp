/*
 * Asks a model, in a single request, to classify the recent part of a chat and decodes its JSON
 * answer into ChatIntents. A failed call or an undecodable answer is returned as an error, not as
 * two false flags.
 */
#include "corvane/autoops/governance/planner/guard.h"

#include <algorithm>

#include "corvane/autoops/governance/planner/resources.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kJudgedMessages = 40;

}  // namespace

Result<ChatIntents> DetectChatIntents(const Context& ctx, llm::Gateway& gateway,
                                      std::span<const llm::Message> conversation) {
  const std::string role(resources::kGuardRole);
  // Taking the minimum keeps last() within the span: of 55 messages the final 40 are judged, of 3
  // all 3.
  const auto recent = conversation.last(std::min(conversation.size(), kJudgedMessages));
  llm::ChatRequest request{.messages = {llm::SystemMessage(role)},
                           .task_type = llm::TaskType::kComplexReasoning};
  request.messages.insert(request.messages.end(), recent.begin(), recent.end());
  request.messages.push_back(llm::UserMessage("请判断上述对话，只输出 JSON。"));

  const auto answer = TRY(gateway.Ask(ctx, {.purpose = "guard", .prompt = role}, request));
  return TRY(json::Decode<ChatIntents>(llm::StripCodeFence(answer)), "parse chat intents json");
}

}  // namespace loom::corvane::autoops
