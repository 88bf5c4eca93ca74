/*
 * Folds a stream of partial chunks into one Answer, stopping at the first chunk with an error but
 * keeping what arrived before it, and turns an Answer into a conversation message.
 */
#include "corvane/llm/answer.h"

#include "corvane/llm/tool_call_merger.h"

namespace loom::corvane::llm {

Message Answer::ToMessage() const {
  return {.role = Role::kAssistant,
          .content = content,
          .reasoning_content = reasoning_content,
          .tool_calls = tool_calls};
}

Answer CollectStream(ChunkStream stream, const ChunkSink& on_chunk) {
  Answer answer;
  ToolCallMerger merger;
  while (const auto chunk = stream.Next()) {
    if (chunk->error) {
      answer.outcome = *chunk->error;
      break;
    }
    answer.content += chunk->delta_content;
    answer.reasoning_content += chunk->delta_reasoning_content;
    merger.Add(chunk->delta_tool_calls);
    // An empty field means nothing new, so the last non-empty value stands.
    if (!chunk->model.empty()) answer.model = chunk->model;
    if (!chunk->finish_reason.empty()) answer.finish_reason = chunk->finish_reason;
    if (chunk->usage) answer.usage = chunk->usage;
    if (on_chunk) on_chunk(*chunk);
  }
  answer.tool_calls = merger.Calls();
  return answer;
}

}  // namespace loom::corvane::llm
