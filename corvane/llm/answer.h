#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/core/result.h"
#include "corvane/llm/chat.h"
#include "corvane/llm/chunk_stream.h"

namespace loom::corvane::llm {

// All that a stream delivered.
struct Answer {
  std::string content;
  std::string reasoning_content;
  std::vector<ToolCall> tool_calls;
  std::string model;
  std::string finish_reason;
  std::optional<Usage> usage;
  // The failure that ended the stream. What came before it is kept above.
  Result<void> outcome;

  // The assistant's turn, to be appended to the conversation.
  Message ToMessage() const;
};
JSON_FIELDS(Answer, content, OMIT_EMPTY(reasoning_content, tool_calls), model, finish_reason,
            OMIT_EMPTY(usage));

// Sees each chunk without an error as it arrives.
using ChunkSink = std::function<void(const Chunk&)>;

// Reads the stream to its end.
Answer CollectStream(ChunkStream stream, const ChunkSink& on_chunk = {});

}  // namespace loom::corvane::llm
