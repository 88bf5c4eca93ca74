#pragma once

#include <utility>

#include "corvane/agent/org/roles/role_library.h"
#include "corvane/autoops/governance/roles/role_optimizer.h"
#include "corvane/autoops/governance/roles/role_roster.h"
#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {

// A project's roles, with their versions, experiences and documents.
class RoleHandler {
 public:
  RoleHandler(db::Database db, const config::RowRoom& rows, const autoops::RoleOptimizer& optimizer,
              const agent::RoleLibrary& library)
      : db_(std::move(db)),
        roles_(db_),
        roster_(db_, rows),
        optimizer_(optimizer),
        library_(library) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListRoles(Request& request);
  Result<Reply> CreateRole(Request& request);
  Result<Reply> GetRoleConfig(Request& request);
  Result<Reply> UpdateRoleConfig(Request& request);
  Result<Reply> ListRoleVersions(Request& request);
  Result<Reply> OptimizeRole(Request& request);
  Result<Reply> SelectRoleVersion(Request& request);
  Result<Reply> OnboardTestRole(Request& request);
  Result<Reply> ListRoleExperiences(Request& request);
  Result<Reply> RecordRoleExperience(Request& request);
  Result<Reply> GenerateSopDraft(Request& request);
  Result<Reply> ListOrgDocuments(Request& request);
  Result<Reply> GetRoleCapabilityGraph(Request& request);

  // The agent that the path names, provided that it belongs to the verified project.
  Result<model::Agent> OwnedRole(const Request& request) const;

  const db::Database db_;
  const autoops::RoleManager roles_;
  const autoops::RoleRoster roster_;
  const autoops::RoleOptimizer& optimizer_;
  const agent::RoleLibrary& library_;
};

}  // namespace loom::corvane::handler
