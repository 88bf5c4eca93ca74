/*
 * Holds the research service and its handler as one phase, with no work in Start().
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/research/deep_research_handler.h"

namespace loom::corvane::wiring {

struct ModelAccess;
struct WebSearch;

// Deep research.
struct Research final : Phase {
  Research(Core& core, ModelAccess& models, WebSearch& web);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  // Declared before handler, which is constructed with it.
  research::DeepResearchService service;
  handler::DeepResearchHandler handler;
};

}  // namespace loom::corvane::wiring
