#pragma once

#include <map>

#include "base/core/context.h"
#include "platform/llm/chat.h"

namespace loom::platform::llm {

// The functions that a model may call. Filled at start-up and thread-safe from then on.
class ToolRegistry {
 public:
  using Handler = std::function<Result<std::string>(const Context&, std::string_view arguments)>;

  // Replaces a tool of the same name.
  void Register(ToolFunction definition, Handler handler);

  std::vector<Tool> List() const;

  // One tool message for each call, in their order. A failure becomes its message's content.
  std::vector<Message> ExecuteToolCalls(const Context& ctx,
                                        const std::vector<ToolCall>& calls) const;

 private:
  struct Entry {
    Tool definition;
    Handler handler;
  };

  Result<std::string> Execute(const Context& ctx, const FunctionCall& call) const;

  std::map<std::string, Entry> tools_;
};

}  // namespace loom::platform::llm
