#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/service/websearch/web_search_service.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// Searching and reading the public web.
struct WebSearch final : Phase {
  WebSearch(Core& core, ModelAccess& models);

  websearch::WebSearchService service;
};

}  // namespace loom::corvane::wiring
