// The vocabulary in which the platform talks to chat models. Plain values.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/core/result.h"
#include "base/json/json.h"

namespace loom::platform::llm {

struct Role {
  static constexpr auto kSystem = "system";
  static constexpr auto kUser = "user";
  static constexpr auto kAssistant = "assistant";
  static constexpr auto kTool = "tool";
};

inline constexpr auto kFunctionType = "function";

struct FunctionCall {
  std::string name;
  std::string arguments;  // JSON text, if the model did well.
};
JSON_FIELDS(FunctionCall, name, arguments);

struct ToolCall {
  std::string id;
  std::string type = kFunctionType;
  FunctionCall function;
  int64_t index = 0;  // Tells the calls of one answer apart.
};
JSON_FIELDS(ToolCall, id, type, function);

struct Message {
  std::string role;
  std::string content;
  std::string tool_call_id;
  std::vector<ToolCall> tool_calls;
};
JSON_FIELDS(Message, role, OMIT_EMPTY(content, tool_call_id, tool_calls));

struct ToolFunction {
  std::string name;
  std::string description;
  Json parameters;  // A JSON schema.
};
JSON_FIELDS(ToolFunction, name, description, parameters);

struct Tool {
  std::string type = kFunctionType;
  ToolFunction function;
};
JSON_FIELDS(Tool, type, function);

struct ChatRequest {
  std::vector<Message> messages;
  std::vector<Tool> tools;
};

struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
};

// One element of an answer.
struct Chunk {
  std::string content;
  std::string reasoning_content;
  std::vector<ToolCall> tool_calls;  // The calls that it touched, each as it now stands.
  std::string model;
  std::string finish_reason;
  std::optional<Usage> usage;

  bool HasOutput() const {
    return !content.empty() || !reasoning_content.empty() || !tool_calls.empty();
  }
};

// Each call waits for the next chunk, and gives nothing at the end of the answer. Dropping the
// stream closes its connection.
using ChunkStream = std::move_only_function<Result<std::optional<Chunk>>()>;

}  // namespace loom::platform::llm
