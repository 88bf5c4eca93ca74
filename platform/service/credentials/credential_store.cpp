#include "platform/service/credentials/credential_store.h"

#include "base/core/number.h"
#include "platform/model/instance.h"

namespace loom::platform::service {

Result<EngineCredentials> HMACCredentialStore::ResolveSecret(const Context& ctx,
                                                             std::string_view project_id) const {
  const auto project = ParseUint(project_id);
  if (!project) return Errorf("invalid project_id: {}", project_id);
  const auto live = db_.From<model::Instance>(ctx).Where("project_id = ? AND status <> ?", *project,
                                                         model::InstanceStatus::kTerminated);
  const auto instance = TRY(live.Order("id DESC").FirstOrNone(), "query instance");
  if (!instance) return Errorf("no active instance for project {}", *project);

  std::string secret = encryptor_.DecryptSecret(instance->hmac_secret_enc);
  if (secret.empty()) return Errorf("hmac secret not configured for instance {}", instance->id);
  return EngineCredentials{
      .project_id = *project,
      .instance_id = instance->id,
      .secret = std::move(secret),
      .ip = instance->ip,
      .port = instance->corvane_port > 0 ? instance->corvane_port : model::kDefaultCorvanePort};
}

}  // namespace loom::platform::service
