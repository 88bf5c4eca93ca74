#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/service/websearch/web_search_service.h"

namespace loom::corvane::wiring {

// Searching and reading the public web.
struct WebSearch final : Phase {
  explicit WebSearch(Core& core);

  websearch::WebSearchService service;
};

}  // namespace loom::corvane::wiring
