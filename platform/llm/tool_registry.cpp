/*
 * Keeps each tool's definition and handler together under its name, lists the definitions for the
 * model and runs the calls it sends back. Nothing here locks, so registration must be over before
 * threads share the registry.
 */
#include "platform/llm/tool_registry.h"

#include "base/core/text.h"

namespace loom::platform::llm {

void ToolRegistry::Register(ToolFunction definition, Handler handler) {
  // The name is copied as the key here, before the next line moves the definition away.
  Entry& entry = tools_[definition.name];
  entry = {{.function = std::move(definition)}, std::move(handler)};
}

std::vector<Tool> ToolRegistry::List() const {
  std::vector<Tool> definitions;
  for (const auto& [name, entry] : tools_) definitions.push_back(entry.definition);
  return definitions;
}

std::vector<Message> ToolRegistry::ExecuteToolCalls(const Context& ctx,
                                                    const std::vector<ToolCall>& calls) const {
  std::vector<Message> results;
  for (const ToolCall& call : calls) {
    const auto result = Execute(ctx, call.function);
    // An error becomes text for the model, so one failed call does not stop the rest.
    results.push_back(
        {.role = Role::kTool,
         .content = result ? *result : "tool execution error: " + result.error().text(),
         .tool_call_id = call.id});
  }
  return results;
}

Result<std::string> ToolRegistry::Execute(const Context& ctx, const FunctionCall& call) const {
  const auto tool = tools_.find(call.name);
  if (tool == tools_.end()) return Errorf("tool {} not registered", Quote(call.name));
  return tool->second.handler(ctx, call.arguments);
}

}  // namespace loom::platform::llm
