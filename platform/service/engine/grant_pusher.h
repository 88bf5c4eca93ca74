#pragma once

#include <optional>

#include "base/http/client/client.h"
#include "platform/config/config.h"
#include "platform/service/credentials/credential_store.h"
#include "platform/service/engine/provision_trail.h"
#include "platform/service/engine/request_timestamps.h"

namespace loom::platform::service {

// The multi-project engine that receives grants.
struct GrantHost {
  // Nothing while grant push is off. Refuses a host to which secrets would travel in the clear.
  static Result<std::optional<GrantHost>> From(const config::GrantPushConfig& config);

  std::string url;
  std::string admin_secret;
};

// Admits projects to the host engine by sending it their secrets. Thread-safe.
class GrantPusher {
 public:
  GrantPusher(std::optional<GrantHost> host, const HMACCredentialStore& credentials,
              const ProvisionTrail& trail, RequestTimestamps& timestamps)
      : host_(std::move(host)), credentials_(credentials), trail_(trail), timestamps_(timestamps) {}

  bool enabled() const { return host_.has_value(); }

  // One attempt, whose outcome goes into the project's log. Without a host it does nothing.
  Result<void> PushGrantLogged(uint64_t project_id, uint64_t user_id,
                               std::string_view trigger) const;

 private:
  Result<void> PushGrant(const Context& ctx, uint64_t project_id) const;
  // For the project of `engine`, of the company `company_id` (0 for none).
  http::ClientRequest GrantRequest(const EngineCredentials& engine, uint64_t company_id) const;

  const std::optional<GrantHost> host_;
  const HMACCredentialStore& credentials_;
  const ProvisionTrail& trail_;
  RequestTimestamps& timestamps_;
  const http::Client client_{{.max_redirects = 0}};
};

}  // namespace loom::platform::service
