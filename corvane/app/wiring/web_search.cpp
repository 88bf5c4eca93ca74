/*
 * Builds the web search service and registers two model tools on it, one to search and one to
 * fetch a page.
 */
#include "corvane/app/wiring/web_search.h"

#include "corvane/app/wiring/model_access.h"
#include "corvane/service/websearch/web_tools.h"

namespace loom::corvane::wiring {

WebSearch::WebSearch(Core& core, ModelAccess& models) : service(core.config.web_search) {
  websearch::RegisterWebSearchTool(models.tool_registry, service);
  websearch::RegisterFetchPageTool(models.tool_registry, service);
}

}  // namespace loom::corvane::wiring
