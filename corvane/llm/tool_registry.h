#pragma once

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/llm/chat.h"
#include "corvane/llm/tool_schema.h"

namespace loom::corvane::llm {

// Takes the model's JSON text as it came, and gives the text that goes back to the model. It checks
// its own arguments, scope and time limit.
using ToolHandler = std::function<Result<std::string>(const Context&, std::string_view arguments)>;

struct RegisteredTool {
  Tool definition;
  ToolHandler handler;
  int overwrites = 0;  // How many earlier tools of this name it has replaced.
};

// The tools that models may call. Thread-safe; handlers run outside its lock and may use it.
class ToolRegistry {
 public:
  // Replaces a tool of the same name, with a warning. `parameters` comes from Schema.
  void Register(std::string name, std::string description, Json parameters, ToolHandler handler);
  void Unregister(std::string_view name);

  std::optional<RegisteredTool> Get(std::string_view name) const;
  // By name.
  std::vector<Tool> List() const;

  Result<std::string> Execute(const Context& ctx, std::string_view name,
                              std::string_view arguments) const;

  // Runs the calls one after the other. Each gets one tool message, a failed one too.
  std::vector<Message> ExecuteToolCalls(const Context& ctx, std::span<const ToolCall> calls) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, RegisteredTool, std::less<>> tools_;
};

}  // namespace loom::corvane::llm
