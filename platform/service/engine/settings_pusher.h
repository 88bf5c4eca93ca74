#pragma once

#include "base/task/task_group.h"
#include "platform/service/engine/corvane_client.h"
#include "platform/service/engine/provision_trail.h"

namespace loom::platform::service {

// Keeps the owner, run mode and budgets on a project's engine in step with the platform. Each push
// is one attempt whose failure goes into the project's log and undoes nothing. Thread-safe.
class SettingsPusher {
 public:
  // `client` is null while forwarding is off; then nothing is pushed.
  SettingsPusher(const db::Database& db, const CorvaneClient* client,
                 const HMACCredentialStore& credentials, const ProvisionTrail& trail)
      : projects_(db), client_(client), credentials_(credentials), trail_(trail) {}

  // Does nothing for a project without an instance.
  void PushOwner(uint64_t project_id, std::string_view trigger) const;
  void PushRuntimeConfig(const Context& ctx, uint64_t project_id) const;

  // These return at once.
  void StartRuntimeConfigPush(uint64_t project_id);
  void StartCompanyOwnerPush(uint64_t company_id);

 private:
  void PushOwnerForProject(const Context& ctx, const model::Project& project,
                           std::string_view trigger) const;
  Result<void> PushOwnersForCompanyProjects(const Context& ctx, uint64_t company_id) const;
  Result<void> WriteOwner(const Context& ctx, const model::Instance& instance,
                          std::string_view owner) const;
  Result<void> WriteRuntimeConfig(const Context& ctx, uint64_t project_id) const;

  repository::ProjectRepository projects_;
  const CorvaneClient* client_;
  const HMACCredentialStore& credentials_;
  const ProvisionTrail& trail_;
  TaskGroup tasks_{"settings push"};
};

}  // namespace loom::platform::service
