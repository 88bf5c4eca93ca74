#pragma once

#include "corvane/templates/template_engine.h"

namespace loom::corvane::templates {

// Sinks a running project into a derived template: an export that also remembers the project's
// approval nodes, and is the next version in the chain of that project's templates. Thread-safe.
class TemplateManager {
 public:
  TemplateManager(db::Database db, const TemplateEngine& engine)
      : db_(std::move(db)), engine_(engine) {}

  // An empty name is taken from the project. Later versions add " v2" and so on. A failure stores
  // nothing.
  Result<model::ProjectTemplate> SinkProjectTemplate(const Context& ctx,
                                                     std::string_view project_id,
                                                     std::string name) const;

 private:
  std::string DefaultName(const Context& ctx, std::string_view project_id) const;
  Result<std::string> CollectApprovalNodes(const Context& ctx, std::string_view project_id) const;

  const db::Database db_;
  const TemplateEngine& engine_;
};

}  // namespace loom::corvane::templates
