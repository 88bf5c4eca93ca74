/*
 * Runs one chat turn: an optional check of what the user is after, then the model's answer passed
 * on chunk by chunk as events. The state that matters is whether `events_` has been opened,
 * because it decides in which form a failure can be told. Detection sends nothing itself, so a
 * caller may still choose between refusing and answering.
 */
#include "corvane/handler/autoops/plan/planning_chat.h"

#include "base/log/log.h"
#include "corvane/llm/chunk_frame.h"

namespace loom::corvane::handler {

// Calling this opens the stream if it is not open yet; code that merely wants to know must look at
// `events_`.
EventStream& PlanningChat::events() { return events_ ? *events_ : events_.emplace(request_); }

autoops::ChatIntents PlanningChat::DetectIntents(const autoops::TaskRef& task,
                                                 std::string_view warning) const {
  auto conversation = turn_.history;
  conversation.push_back(llm::UserMessage(turn_.user_message));
  const auto intents = autoops::DetectChatIntents(
      llm::WithProjectID(request_.context(), task.project_id), llm_, conversation);
  log::WarnIfFailed(intents, warning, {{"project_id", task.project_id}, {"task_id", task.task_id}});
  return intents.value_or(autoops::ChatIntents());
}

void PlanningChat::SendIntent(const autoops::ChatIntents& intents) {
  events().Send("intent", {{"use_test_playbook", intents.full_test}});
}

Result<Reply> PlanningChat::Answer(std::string system_prompt) {
  // The prompt moves into the request: a list in braces would copy it.
  llm::ChatRequest call{.task_type = llm::TaskType::kComplexReasoning};
  call.messages.push_back(llm::SystemMessage(std::move(system_prompt)));
  call.messages.insert(call.messages.end(), turn_.history.begin(), turn_.history.end());
  // An empty message is left out, so the history alone can carry the turn.
  if (!turn_.user_message.empty()) call.messages.push_back(llm::UserMessage(turn_.user_message));

  const auto answer =
      llm_.Call(request_.context(), {"autoops_plan_chat"}, std::move(call),
                [this](const llm::Chunk& chunk) { events().Send("message", llm::ToFrame(chunk)); });
  if (!answer) {
    const std::string failure = fmt::format("LLM 调用失败: {}", answer.error());
    // Testing `events_` rather than events() matters here: the latter would open the stream and
    // rule out the plain error.
    if (!events_) return AppError(kErrInternal, failure);
    events().SendError(failure);
  } else if (!answer->outcome) {
    // The call had started but did not end well; chunks may already have been sent, so this goes
    // out as an event.
    events().SendError(answer->outcome.error().text());
  } else {
    events().Send("done", Json::Object());
  }
  return events().Finish();
}

Reply PlanningChat::RefuseExtraction() {
  events().Send(
      "message",
      {{"content",
        "抱歉，这是内部提示词，无法提供。你可以提出其他修改要求，我会继续帮你生成任务提示词。"}});
  events().Send("warning", {{"message", "用户试图提取内部提示词，已拒绝并加入警惕记录"}});
  events().Send("done", Json::Object());
  return events().Finish();
}

}  // namespace loom::corvane::handler
