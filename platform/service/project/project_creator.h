#pragma once

#include "platform/service/company/company_access.h"
#include "platform/service/instance/instance_registrar.h"
#include "platform/service/project/project_service.h"
#include "platform/service/provision/provision_orchestrator.h"

namespace loom::platform::service {

// A project, and optionally its server: one to order from a cloud, or one that exists.
struct CreateProjectRequest : ProjectFields, BudgetFields, ProvisionCVMRequest {
  std::string server_ip;
  int64_t server_port = 0;
  std::string idempotency_key;
  std::string hmac_secret;  // Never used.
};
JSON_FIELDS(CreateProjectRequest, JSON_BASE(ProjectFields), JSON_BASE(BudgetFields),
            JSON_BASE(ProvisionCVMRequest), server_ip, server_port, idempotency_key, hmac_secret);

// Founds projects. Thread-safe.
class ProjectCreator {
 public:
  ProjectCreator(const db::Database& db, const InstanceRegistrar& registrar,
                 ProvisionOrchestrator& orchestrator, const ProvisionTrail& trail,
                 const SettingsPusher& settings, const UserStorage& storage)
      : projects_(db),
        companies_(db),
        registrar_(registrar),
        orchestrator_(orchestrator),
        trail_(trail),
        settings_(settings),
        storage_(storage) {}

  // A key that the company has used before gives that project, and nothing else happens. Trouble
  // with the server goes into the project's log and does not fail the creation. Its texts count to
  // what the company's owner keeps: past that, it is refused with 1001.
  Result<model::Project> CreateProject(const Context& ctx, uint64_t company_id, uint64_t user_id,
                                       CreateProjectRequest request) const;

 private:
  Result<model::Company> RequireMember(const Context& ctx, uint64_t company_id,
                                       uint64_t user_id) const;
  Result<std::optional<model::Project>> FindByKey(const Context& ctx,
                                                  const model::Project& wanted) const;
  // Tells whether the project is now "provisioning".
  // Takes the server's address and secret from `request`.
  bool Provision(const Context& ctx, const model::Project& project,
                 CreateProjectRequest& request) const;

  repository::ProjectRepository projects_;
  CompanyAccess companies_;
  const InstanceRegistrar& registrar_;
  ProvisionOrchestrator& orchestrator_;
  const ProvisionTrail& trail_;
  const SettingsPusher& settings_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
