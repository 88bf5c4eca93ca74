#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"
#include "corvane/templates/template_manager.h"

namespace loom::corvane::handler {

// /api/v1/templates. Templates belong to no project, so only the routes that act on one check the
// project and its feature switch.
class TemplateHandler {
 public:
  TemplateHandler(const templates::TemplateEngine& engine,
                  const templates::TemplateManager& manager,
                  const featureflag::FeatureFlagService& flags)
      : engine_(engine), manager_(manager), flags_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListTemplates(Request& request);
  Result<Reply> GetTemplate(Request& request);
  Result<Reply> ExportTemplate(Request& request);
  Result<Reply> SinkTemplate(Request& request);
  Result<Reply> ApplyTemplate(Request& request);
  Result<Reply> IncrementUsage(Request& request);

  // The verified project, provided that it is the named one and uses templates.
  Result<std::string> Admit(const Request& request, std::string_view named) const;

  const templates::TemplateEngine& engine_;
  const templates::TemplateManager& manager_;
  const featureflag::FeatureFlagService& flags_;
};

}  // namespace loom::corvane::handler
