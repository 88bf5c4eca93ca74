#pragma once

#include "corvane/handler/handler.h"
#include "corvane/llm/gateway.h"
#include "corvane/llm/router.h"
#include "corvane/llm/tool_registry.h"

namespace loom::corvane::handler {

// /llm: direct access to the models and the tools. Calls are billed to the verified project,
// whichever one the body names.
class LLMHandler {
 public:
  LLMHandler(llm::Gateway& gateway, const llm::ToolRegistry& tools)
      : gateway_(gateway), tools_(tools) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> StreamChat(Request& request);
  Result<Reply> Chat(Request& request);
  Result<Reply> Stats(Request& request);
  Result<Reply> ListTools(Request& request);
  Result<Reply> ExecuteToolCalls(Request& request);

  Result<llm::ChatRequest> ReadChatRequest(Request& request) const;

  llm::Gateway& gateway_;
  const llm::ToolRegistry& tools_;
};

}  // namespace loom::corvane::handler
