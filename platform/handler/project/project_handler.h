/*
 * Declares the handler for projects, their budgets, their statuses and their logs. BindRoutes
 * connects the private methods to two groups of paths, one under a company and one under a
 * project, and the methods of the second go through the gate.
 */
#pragma once

#include "platform/handler/project/project_gate.h"
#include "platform/service/project/project_creator.h"

namespace loom::platform::handler {

// Projects with their budgets, statuses and logs.
class ProjectHandler {
 public:
  // The access service goes into the gate; creator and project service are kept by reference and
  // must outlive the handler.
  ProjectHandler(const service::ProjectAccess& access, const service::ProjectCreator& creator,
                 const service::ProjectService& projects)
      : gate_(access), creator_(creator), projects_(projects) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> CreateProject(Request& request) const;
  Result<Reply> ListProjects(Request& request) const;
  Result<Reply> GetProject(Request& request) const;
  Result<Reply> UpdateProject(Request& request) const;
  Result<Reply> DeleteProject(Request& request) const;
  Result<Reply> UpdateBudget(Request& request) const;
  Result<Reply> TransitionStatus(Request& request) const;
  Result<Reply> ListProvisionLogs(Request& request) const;

  const ProjectGate gate_;
  const service::ProjectCreator& creator_;
  const service::ProjectService& projects_;
};

}  // namespace loom::platform::handler
