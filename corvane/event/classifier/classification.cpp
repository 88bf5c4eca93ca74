/*
 * Asks a language model to rate a batch of events and gives its ratings keyed by event id. The
 * events go out as one JSON array within a single question, and the array in the answer is decoded
 * back into Classification values. Unreadable and empty answers carry their own sentinels, by
 * which EventAgent tells them from a failed call.
 */
#include "corvane/event/classifier/classification.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/event/classifier/resources.h"

namespace loom::corvane::event {
namespace {

std::string BuildEventListMessage(std::span<const model::Event> events) {
  Json list = Json::Array({});
  for (const model::Event& event : events) {
    list.Push({{"event_id", event.event_id},
               {"source", event.source},
               {"event_type", event.event_type},
               {"title", event.title},
               {"content", CutBytes(event.content, kClassifiedContentBytes, "...")}});
  }
  return fmt::format("请分析以下 {} 个事件并输出分类打分结果（JSON 数组）：\n\n{}", events.size(),
                     list.Encode());
}

// An empty project id is recorded with a reason for its absence, so that the cost is not left
// unexplained.
Context WithBatchAttribution(const Context& ctx, const std::string& project_id) {
  return ctx.With(llm::Attribution{.project_id = project_id,
                                   .source = "background_task",
                                   .missing_reason = project_id.empty() ? "multi_project" : ""});
}

// Models may wrap their JSON in a code fence or in prose, so the fence is stripped and the
// outermost array cut out first. Without an array the whole text goes to the decoder, whose error
// then tells what was wrong.
Result<ClassificationsByEvent> ParseClassificationResult(std::string_view answer) {
  const std::string unfenced = llm::StripCodeFence(answer);
  auto listed =
      json::Decode<std::vector<Classification>>(llm::OutermostArray(unfenced).value_or(unfenced));
  if (!listed) return Errorf(kErrUnreadableAnswer, "{}, raw: {}", listed.error(), answer);

  ClassificationsByEvent by_event;
  // If the model rates an event twice, the later rating wins. Ids that were never asked about stay
  // in the map; the caller looks up its own events and so passes over them.
  for (const Classification& rating : *listed) by_event[rating.event_id] = rating;
  return by_event;
}

}  // namespace

Result<ClassificationsByEvent> ClassifyEvents(const Context& ctx, llm::Gateway& llm,
                                              std::span<const model::Event> events) {
  if (!llm.IsConfigured()) {
    log::Warn("event agent: LLM router not configured, skipping classification");
    return Error("llm router not configured");
  }
  const std::string question = BuildEventListMessage(events);
  const llm::Answer answer =
      TRY(llm.Call(WithBatchAttribution(ctx, Trim(events.front().project_id)),
                   {.purpose = "event_classify", .prompt = question},
                   {.messages = {llm::SystemMessage(std::string(resources::kInstructions)),
                                 llm::UserMessage(question)},
                    .task_type = llm::TaskType::kSimpleChat}),
          "llm stream chat");
  // The outcome is checked before the content: a stream that broke off may leave part of an
  // answer, or none, and neither should be taken for what the model said.
  TRY(answer.outcome, "stream error");
  if (answer.content.empty()) return Error(kErrEmptyAnswer);
  return ParseClassificationResult(answer.content);
}

}  // namespace loom::corvane::event
