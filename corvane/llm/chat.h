// The vocabulary in which the engine talks to chat models. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "base/json/json.h"

namespace loom::corvane::llm {

// The author of a message.
struct Role {
  static constexpr auto kSystem = "system";
  static constexpr auto kUser = "user";
  static constexpr auto kAssistant = "assistant";
  static constexpr auto kTool = "tool";
};

// The kinds of call that have a route rule. Any other text is allowed and has none.
struct TaskType {
  static constexpr auto kSimpleChat = "simple_chat";
  static constexpr auto kComplexReasoning = "complex_reasoning";
  static constexpr auto kAgentTask = "agent_task";
  static constexpr auto kCodeGeneration = "code_generation";
};

// The type of every tool and tool call.
inline constexpr auto kFunctionType = "function";

struct FunctionCall {
  std::string name;
  std::string arguments;  // JSON text; only a prefix while the call is still streaming.
};
JSON_FIELDS(FunctionCall, name, arguments);

// A model's request to run a tool.
struct ToolCall {
  std::string id;
  std::string type;
  FunctionCall function;
  std::optional<int64_t> index;  // In a stream: the provider's number for the call.
};
JSON_FIELDS(ToolCall, id, type, function);

struct Message {
  std::string role;
  std::string content;
  std::string reasoning_content;
  std::string name;
  std::string tool_call_id;          // The call that a tool turn answers.
  std::vector<ToolCall> tool_calls;  // What an assistant turn asks to run.
};
JSON_FIELDS(Message, role, OMIT_EMPTY(content, reasoning_content, name, tool_call_id, tool_calls));

Message SystemMessage(std::string content);
Message UserMessage(std::string content);
Message AssistantMessage(std::string content);
Message ToolMessage(std::string tool_call_id, std::string content);

// The contents of all messages, without a separator.
std::string JoinContents(std::span<const Message> messages);

struct ToolFunction {
  std::string name;
  std::string description;
  Json parameters;  // A JSON schema.
  bool strict = false;
};
JSON_FIELDS(ToolFunction, name, description, parameters, OMIT_EMPTY(strict));

// A tool as a model sees it.
struct Tool {
  std::string type = kFunctionType;
  ToolFunction function;
};
JSON_FIELDS(Tool, type, function);

struct ResponseFormat {
  std::string type;
};
JSON_FIELDS(ResponseFormat, type);

// Asks for the answer as one JSON object.
inline ResponseFormat JsonObjectFormat() { return {"json_object"}; }

struct ChatRequest {
  // Empty lets the router choose. A provider's name or model pins the call to that provider.
  std::string model;
  std::vector<Message> messages;
  std::vector<Tool> tools;
  Json tool_choice;        // Null means "auto".
  int64_t max_tokens = 0;  // 0 or less: the provider's default.
  std::optional<double> temperature;
  std::optional<double> top_p;
  bool stream = false;  // Every call is streamed, whatever this says.
  std::optional<ResponseFormat> response_format;
  bool thinking_enabled = false;
  std::string reasoning_effort;
  std::string task_type;
  // For the call log. Project and company default to those of the context.
  std::string task_id;
  std::string session_id;
  std::string company_id;
  std::string project_id;
};
JSON_FIELDS(ChatRequest, model, messages,
            OMIT_EMPTY(tools, tool_choice, max_tokens, temperature, top_p), stream,
            OMIT_EMPTY(response_format, thinking_enabled, reasoning_effort, task_type, task_id,
                       session_id, company_id, project_id));

// The tokens of one call, as the provider counts them.
struct Usage {
  int64_t prompt_tokens = 0;      // Cached ones included.
  int64_t completion_tokens = 0;  // Reasoning included.
  int64_t total_tokens = 0;
  int64_t reasoning_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_miss_tokens = 0;
};
JSON_FIELDS(Usage, prompt_tokens, completion_tokens, total_tokens,
            OMIT_EMPTY(reasoning_tokens, cache_read_tokens, cache_miss_tokens));

// One element of an answer stream.
struct Chunk {
  std::string delta_content;
  std::string delta_reasoning_content;
  // Snapshots: each holds its call's whole state so far. See ToolCallMerger.
  std::vector<ToolCall> delta_tool_calls;
  std::string model;
  std::string finish_reason;
  std::optional<Usage> usage;
  std::optional<Error> error;  // Set on the last chunk of a stream that failed.
};
JSON_FIELDS(Chunk, OMIT_EMPTY(delta_content, delta_reasoning_content, delta_tool_calls, model,
                              finish_reason, usage));

}  // namespace loom::corvane::llm
