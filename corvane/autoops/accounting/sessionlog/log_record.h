// The lines of the coding agent's session log. The format is the agent's; only these keys are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace loom::corvane::autoops {

// The tokens of one reply of the model.
struct RawUsage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_input_tokens = 0;
  int64_t cache_creation_input_tokens = 0;
};
JSON_FIELDS(RawUsage, input_tokens, output_tokens, cache_read_input_tokens,
            cache_creation_input_tokens);

struct RawMessage {
  RawJson content;  // See ParseContentBlocks.
  std::optional<RawUsage> usage;
  std::string summary;
};
JSON_FIELDS(RawMessage, content, usage, summary);

struct RawRecord {
  std::string type;  // "user", "assistant" or "summary".
  std::string timestamp;
  RawMessage message;
};
JSON_FIELDS(RawRecord, type, timestamp, message);

struct RawBlock {
  std::string type;  // "text", "thinking", "tool_use" or "tool_result".
  std::string text;
  std::string thinking;
  std::string id;  // Of a tool call, as are the next two.
  std::string name;
  RawJson input;
  std::string tool_use_id;  // Of a tool's result, as is the next.
  RawJson content;
};
JSON_FIELDS(RawBlock, type, text, thinking, id, name, input, tool_use_id, content);

// The blocks of a list, one text block for a string, and none for anything else.
std::vector<RawBlock> ParseContentBlocks(const RawJson& content);

}  // namespace loom::corvane::autoops
