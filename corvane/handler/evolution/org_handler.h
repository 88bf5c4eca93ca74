#pragma once

#include "corvane/config/row_room.h"
#include "corvane/evo/engine/engine.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// /api/v1/projects/:id/org: a project's stage, its growth advice and its regulation dials. What a
// decision on advice keeps of the caller's texts is weighed in `rows`.
class OrgHandler {
 public:
  OrgHandler(evo::Engine& engine, const config::RowRoom& rows) : engine_(engine), rows_(rows) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Panel(Request& request);
  Result<Reply> GetStage(Request& request);
  Result<Reply> SenseStage(Request& request);
  Result<Reply> ListAdvice(Request& request);
  Result<Reply> AcceptAdvice(Request& request);
  Result<Reply> DeferAdvice(Request& request);
  Result<Reply> DeclineAdvice(Request& request);
  Result<Reply> RollbackExpansion(Request& request);
  Result<Reply> Transition(Request& request);
  Result<Reply> RollbackTransition(Request& request);
  Result<Reply> Regulations(Request& request);
  Result<Reply> ApplyRegulation(Request& request);
  Result<Reply> Capabilities(Request& request);
  Result<Reply> SuggestCapabilities(Request& request);
  Result<Reply> SkillMaturity(Request& request);
  Result<Reply> DecisionTraces(Request& request);

  // The verified project, provided that the path names it.
  Result<evo::Project> Admit(const Request& request) const;

  evo::Engine& engine_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::handler
