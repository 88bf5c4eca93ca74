#pragma once

#include "corvane/llm/chat.h"

namespace loom::corvane::llm {

// A chunk as clients see it in an event stream: only what it carries, and never its error.
struct ChunkFrame {
  std::string content;
  std::string reasoning_content;
  std::vector<ToolCall> tool_calls;
  std::string model;
  std::string finish_reason;
  std::optional<Usage> usage;
};
JSON_FIELDS(ChunkFrame,
            OMIT_EMPTY(content, reasoning_content, tool_calls, model, finish_reason, usage));

inline ChunkFrame ToFrame(const Chunk& chunk) {
  return {chunk.delta_content, chunk.delta_reasoning_content, chunk.delta_tool_calls,
          chunk.model,         chunk.finish_reason,           chunk.usage};
}

}  // namespace loom::corvane::llm
