/*
 * Serves the role template routes with one method per operation, and keeps no state of its own
 * beyond a reference to the store that the methods share.
 */
#pragma once

#include "corvane/agent/org/roles/role_template_store.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The engine's role templates and their saved versions.
class RoleTemplateHandler {
 public:
  explicit RoleTemplateHandler(const agent::RoleTemplateStore& store) : store_(store) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> List(Request& request);
  Result<Reply> Get(Request& request);
  Result<Reply> Update(Request& request);
  Result<Reply> Create(Request& request);
  Result<Reply> Delete(Request& request);
  Result<Reply> SaveVersion(Request& request);
  Result<Reply> ListVersions(Request& request);
  Result<Reply> Rollback(Request& request);

  // Borrowed, not owned: the store must outlive the handler.
  const agent::RoleTemplateStore& store_;
};

}  // namespace loom::corvane::handler
