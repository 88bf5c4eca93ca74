/*
 * Declares the handler that ties a project to its engine. The constructor builds a gate from the
 * access service and keeps references to the others; BindRoutes then gives the private methods to
 * the router. They are const and leave no state in the handler between requests, so what lasts is
 * held by the services.
 */
#pragma once

#include "platform/handler/project/project_gate.h"
#include "platform/service/instance/deployment_confirmer.h"
#include "platform/service/instance/instance_registrar.h"
#include "platform/service/instance/instance_secrets.h"
#include "platform/service/instance/instance_service.h"

namespace loom::platform::handler {

// Attaching an engine to a project: its address, its secret and the proof that both work.
class InstanceHandler {
 public:
  // The services must outlive the handler, which refers to them and owns none.
  InstanceHandler(const service::ProjectAccess& access, const service::InstanceService& instances,
                  const service::InstanceRegistrar& registrar,
                  const service::InstanceSecrets& secrets,
                  const service::DeploymentConfirmer& confirmer, const service::EngineProbe& probe)
      : gate_(access),
        instances_(instances),
        registrar_(registrar),
        secrets_(secrets),
        confirmer_(confirmer),
        probe_(probe) {}

  // Registers `this` with the routes, so the handler must stay where it is while requests are
  // served.
  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> ProvisionInstance(Request& request) const;
  Result<Reply> ConfirmProvision(Request& request) const;
  Result<Reply> UpdateInstance(Request& request) const;
  Result<Reply> GetInstanceSecret(Request& request) const;
  Result<Reply> SetInstanceSecret(Request& request) const;
  Result<Reply> PushInstanceGrant(Request& request) const;
  Result<Reply> TestConnection(Request& request) const;

  // Shared by the three routes that work on an instance already attached.
  Result<model::Instance> InstanceForAdmin(const Request& request) const;

  const ProjectGate gate_;
  const service::InstanceService& instances_;
  const service::InstanceRegistrar& registrar_;
  const service::InstanceSecrets& secrets_;
  const service::DeploymentConfirmer& confirmer_;
  const service::EngineProbe& probe_;
};

}  // namespace loom::platform::handler
