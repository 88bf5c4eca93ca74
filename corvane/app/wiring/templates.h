/*
 * Holds the template components as one phase, whose constructor also writes to the database.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/templates/template_handler.h"

namespace loom::corvane::wiring {

struct FeatureFlags;

// Project templates. Seeds the built-in ones.
struct Templates final : Phase {
  Templates(Core& core, FeatureFlags& flags);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  // Before manager and handler, which both take it.
  templates::TemplateEngine engine;
  templates::TemplateManager manager;
  handler::TemplateHandler handler;
};

}  // namespace loom::corvane::wiring
