/*
 * Keeps the tools by name behind a shared mutex and runs the calls that a model makes.
 * ExecuteToolCalls goes through Execute, which takes a copy of the tool from Get and calls its
 * handler once the lock is released. Registering and unregistering take the lock exclusively,
 * lookups share it.
 */
#include "corvane/llm/tool_registry.h"

#include <mutex>
#include <utility>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::corvane::llm {
namespace {

constexpr size_t kLoggedDescriptionChars = 80;

// Puts a description on one line for the log. Trimming comes first, so that outer blanks don't use
// up the character limit.
std::string LogBrief(const Tool& tool) {
  return CutChars(ReplaceAll(Trim(tool.function.description), "\n", " "), kLoggedDescriptionChars,
                  "…");
}

}  // namespace

void ToolRegistry::Register(std::string name, std::string description, Json parameters,
                            ToolHandler handler) {
  // The name is copied here because it is still needed below for the lookup, the log and the map
  // key.
  RegisteredTool tool{
      .definition = {.function = {name, std::move(description), std::move(parameters)}},
      .handler = std::move(handler)};
  const std::lock_guard lock(mutex_);
  if (const auto old = tools_.find(name); old != tools_.end()) {
    // The count passes from tool to tool, so a third registration of one name carries 2.
    tool.overwrites = old->second.overwrites + 1;
    log::Warn(
        "ISSUE-W4-76 duplicate tool registration: later registration replaced the previous one",
        {{"tool_name", name},
         {"overwrite_count", tool.overwrites},
         {"overwritten_description", LogBrief(old->second.definition)},
         {"new_description", LogBrief(tool.definition)}});
  }
  // This must follow the warning, which still reads the old tool through the iterator.
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

void ToolRegistry::Unregister(std::string_view name) {
  const std::lock_guard lock(mutex_);
  tools_.erase(std::string(name));
}

std::optional<RegisteredTool> ToolRegistry::Get(std::string_view name) const {
  const std::shared_lock lock(mutex_);
  const auto found = tools_.find(name);
  return found == tools_.end() ? std::nullopt : std::optional(found->second);
}

std::vector<Tool> ToolRegistry::List() const {
  const std::shared_lock lock(mutex_);
  std::vector<Tool> definitions;
  for (const auto& [name, tool] : tools_) definitions.push_back(tool.definition);
  return definitions;
}

Result<std::string> ToolRegistry::Execute(const Context& ctx, std::string_view name,
                                          std::string_view arguments) const {
  // The copy keeps the handler alive during the call, even if the tool is replaced or unregistered
  // meanwhile.
  const auto tool = Get(name);
  if (!tool) return Errorf("tool {} not registered", Quote(Echoed(name)));
  return tool->handler(ctx, arguments);
}

std::vector<Message> ToolRegistry::ExecuteToolCalls(const Context& ctx,
                                                    std::span<const ToolCall> calls) const {
  std::vector<Message> messages;
  for (const ToolCall& call : calls) {
    // A failure becomes message text instead of ending the loop, so the later calls still run and
    // the model can read what went wrong. The call's id ties each message to its call.
    auto result = Execute(ctx, call.function.name, call.function.arguments);
    messages.push_back(ToolMessage(
        call.id, result ? *std::move(result) : "tool execution error: " + result.error().text()));
  }
  return messages;
}

}  // namespace loom::corvane::llm
