#pragma once

#include "corvane/agent/org/org_manager.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The agents of the calling project. Another project's agent is answered like a missing one.
class AgentOrgHandler {
 public:
  explicit AgentOrgHandler(const agent::OrgManager& org) : org_(org) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> CreateAgent(Request& request);
  Result<Reply> ListAgents(Request& request);
  Result<Reply> GetAgent(Request& request);
  Result<Reply> GetOrgTree(Request& request);
  Result<Reply> TransferOwner(Request& request);
  Result<Reply> UpdateStatus(Request& request);
  Result<Reply> GetPermissions(Request& request);
  Result<Reply> UpdatePermissions(Request& request);

  Result<Reply> BindSkills(Request& request);
  Result<Reply> GetAgentSkills(Request& request);
  Result<Reply> BindConnector(Request& request);
  Result<Reply> GetAgentConnectors(Request& request);
  Result<Reply> RevokeConnector(Request& request);
  Result<Reply> ListConnectors(Request& request);

  Result<Reply> AssignTask(Request& request);
  Result<Reply> RecordPerformance(Request& request);
  Result<Reply> GetPerformance(Request& request);

  Result<model::Agent> OwnAgent(const Request& request, std::string_view agent_id) const;
  // The id in the path, once it is known to be one of the project's agents.
  Result<std::string> PathAgentID(const Request& request) const;

  const agent::OrgManager& org_;
};

}  // namespace loom::corvane::handler
