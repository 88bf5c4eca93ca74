/*
 * Turns a project id into what is needed to call its engine: the newest instance row that is not
 * terminated is read from the database, and its encrypted secret is decrypted into an
 * EngineCredentials. ResolveSecret chains the two steps and treats an empty secret as an error;
 * code that calls Of directly has to check for that itself. Nothing is cached here, so a lookup
 * reads the current row.
 */
#include "platform/service/credentials/credential_store.h"

#include "base/core/number.h"
#include "platform/model/project.h"

namespace loom::platform::service {

Result<EngineCredentials> HMACCredentialStore::ResolveSecret(const Context& ctx,
                                                             std::string_view project_id) const {
  const auto project = ParseUint(project_id);
  if (!project) return Errorf("invalid project_id: {}", project_id);
  EngineCredentials credentials = Of(TRY(ResolveInstance(ctx, *project)));
  if (credentials.secret.empty())
    return Errorf("hmac secret not configured for instance {}", credentials.instance_id);
  return credentials;
}

Result<model::Instance> HMACCredentialStore::ResolveInstance(const Context& ctx,
                                                             uint64_t project_id) const {
  const auto live = db_.From<model::Instance>(ctx).Where(
      "project_id = ? AND status <> ?", project_id, model::InstanceStatus::kTerminated);
  // The highest id counts as the newest: of live instances 7 and 9, row 9 is taken.
  auto instance = TRY(live.Order("id DESC").FirstOrNone(), "query instance");
  if (!instance) return Errorf("no active instance for project {}", project_id);
  return std::move(*instance);
}

EngineCredentials HMACCredentialStore::Of(const model::Instance& instance) const {
  // A stored port of 0 or below gives way to the default port.
  return {.project_id = instance.project_id,
          .instance_id = instance.id,
          .secret = encryptor_.DecryptSecret(instance.hmac_secret_enc),
          .ip = instance.ip,
          .port = instance.corvane_port > 0 ? instance.corvane_port : model::kDefaultCorvanePort,
          .registered_at = instance.created_at};
}

Result<bool> HMACCredentialStore::ProjectExists(const Context& ctx, uint64_t project_id) const {
  return db_.From<model::Project>(ctx).WhereID(project_id).Exists();
}

Result<uint64_t> HMACCredentialStore::ProjectCompany(const Context& ctx,
                                                     uint64_t project_id) const {
  // An absent project is a value, 0, while a failed query stays an error.
  const auto project = TRY(db_.From<model::Project>(ctx).WhereID(project_id).FirstOrNone());
  return project ? project->company_id : 0;
}

}  // namespace loom::platform::service
