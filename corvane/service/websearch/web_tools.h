// Web search as tools for models. The service must outlive the registry's last call.
#pragma once

#include "corvane/llm/tool_registry.h"
#include "corvane/service/websearch/web_search_service.h"

namespace loom::corvane::websearch {

// "web_search". It accepts `num_results`, but the count is always the configured one.
void RegisterWebSearchTool(llm::ToolRegistry& registry, const WebSearchService& service);

// "fetch_page".
void RegisterFetchPageTool(llm::ToolRegistry& registry, const WebSearchService& service);

}  // namespace loom::corvane::websearch
