#pragma once

#include "platform/handler/project/project_gate.h"
#include "platform/service/instance/instance_service.h"
#include "platform/service/provision/provision_orchestrator.h"

namespace loom::platform::handler {

// The machines that engines run on: what is on offer, deploying to one, and its power.
class CloudHandler {
 public:
  CloudHandler(const service::ProjectAccess& access, const cloud::Registry& clouds,
               service::ProvisionOrchestrator& orchestrator,
               const service::InstanceService& instances)
      : gate_(access), clouds_(clouds), orchestrator_(orchestrator), instances_(instances) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> ProvisionCVM(Request& request) const;
  Result<Reply> GetDeployScript(Request& request) const;
  Reply ListInstanceTypes(Request& request) const;
  Reply ListCloudProviders(Request& request) const;
  http::Handler Performing(cloud::Action action, std::string_view answer) const;

  const ProjectGate gate_;
  const cloud::Registry& clouds_;
  service::ProvisionOrchestrator& orchestrator_;
  const service::InstanceService& instances_;
};

}  // namespace loom::platform::handler
