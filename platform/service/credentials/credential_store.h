#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "platform/model/instance.h"
#include "platform/secrets/encryptor.h"

namespace loom::platform::service {

// How to reach a project's engine, and the secret that it shares with the platform.
struct EngineCredentials {
  uint64_t project_id = 0;
  uint64_t instance_id = 0;
  std::string secret;
  std::string ip;  // May be empty.
  int64_t port = 0;
  Time registered_at;
};

// Looks up the credentials of projects' engines. Thread-safe.
class HMACCredentialStore {
 public:
  HMACCredentialStore(db::Database db, const secrets::Encryptor& encryptor)
      : db_(std::move(db)), encryptor_(encryptor) {}

  // Those of the project's newest instance that is not terminated. Fails when `project_id` is no
  // number, when there is no such instance and when it has no secret.
  Result<EngineCredentials> ResolveSecret(const Context& ctx, std::string_view project_id) const;

  // The project's newest instance that is not terminated.
  Result<model::Instance> ResolveInstance(const Context& ctx, uint64_t project_id) const;
  // Those of one instance, whatever its status. The secret is empty when the row has none.
  EngineCredentials Of(const model::Instance& instance) const;

  Result<bool> ProjectExists(const Context& ctx, uint64_t project_id) const;
  // 0 when there is no such project.
  Result<uint64_t> ProjectCompany(const Context& ctx, uint64_t project_id) const;

 private:
  db::Database db_;
  const secrets::Encryptor& encryptor_;
};

}  // namespace loom::platform::service
