#pragma once

#include "platform/cloud/provider.h"
#include "platform/service/engine/settings_pusher.h"
#include "platform/service/provision/provision_notifier.h"
#include "platform/ssh/executor.h"

namespace loom::platform::service {

struct ProvisionCVMRequest {
  std::string provider;
  std::string region;
  std::string zone;
  std::string spec;
  std::string image_id;
  std::string password;  // The new machine's root password.
  int64_t ssh_port = 0;
};
JSON_FIELDS(ProvisionCVMRequest, provider, region, zone, spec, image_id, password, ssh_port);

// What every cloud run works with.
struct ProvisionKit {
  repository::ProjectRepository projects;
  const config::SSHConfig& config;
  const ssh::Executor& ssh;
  const secrets::Encryptor& encryptor;
  const HMACCredentialStore& credentials;
  const ProvisionTrail& trail;
  const ProvisionNotifier& notifier;
  const SettingsPusher& settings;
  Clock& clock;
  int64_t engine_port = model::kDefaultCorvanePort;
};

// Takes one claimed project from no machine to a healthy engine.
class ProvisionRun {
 public:
  // `instance` is the row to be, as far as the request settles it.
  ProvisionRun(const ProvisionKit& kit, const cloud::CloudProvider& provider,
               model::Instance instance, std::string password)
      : kit_(kit),
        provider_(provider),
        instance_(std::move(instance)),
        password_(std::move(password)) {}

  // Leaves the project running, or failed with its machine destroyed. When `ctx` ends, the run
  // stops where it is and nothing is rolled back.
  void Run(const Context& ctx);

 private:
  Result<void> RunSteps(const Context& ctx);
  Result<void> CreateMachine(const Context& ctx);
  Result<void> AwaitAddress(const Context& ctx);
  Result<void> Deploy(const Context& ctx);
  Result<void> AwaitHealth(const Context& ctx);
  void GoLive(const Context& ctx) const;
  void RollBack(const Context& ctx);

  void Begin(const Context& ctx, std::string_view step, std::string_view message);
  // Reports on the present step: to the logger, the browsers and the project's log.
  void Emit(const Context& ctx, std::string_view status, std::string_view message) const;

  uint64_t project_id() const { return instance_.project_id; }
  cloud::Machine machine() const { return {instance_.cloud_id, instance_.region}; }

  const ProvisionKit& kit_;
  const cloud::CloudProvider& provider_;
  model::Instance instance_;
  std::string password_;
  std::string_view step_;
};

}  // namespace loom::platform::service
