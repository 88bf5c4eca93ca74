#pragma once

#include "platform/service/engine/corvane_client.h"

namespace loom::platform::service {

struct SelfCheckResult {
  bool execution_plane_reachable = false;
  bool hmac_verified = false;
  int64_t latency_ms = 0;
  std::string error;

  bool OK() const { return execution_plane_reachable && hmac_verified; }
};
JSON_FIELDS(SelfCheckResult, execution_plane_reachable, hmac_verified,
            OMIT_EMPTY(latency_ms, error));

struct ConnectionTestResult {
  bool success = false;
  std::string ip;
  int64_t port = 0;
  bool reachable = false;
  bool hmac_ok = false;
  int64_t latency_ms = 0;
  std::string error;
};
JSON_FIELDS(ConnectionTestResult, success, ip, port, reachable, hmac_ok, latency_ms, error);

// Finds out whether an engine answers and accepts its secret. A problem is part of the result, not
// a failure. Thread-safe.
class EngineProbe {
 public:
  // `client` is null while forwarding is off.
  EngineProbe(const CorvaneClient* client, const HMACCredentialStore& credentials,
              const Clock& clock)
      : client_(client), credentials_(credentials), clock_(clock) {}

  // The engine must also be healthy. Nothing while forwarding is off.
  std::optional<SelfCheckResult> InstanceSelfCheck(const Context& ctx,
                                                   const model::Instance& instance) const;
  // Any answer of the health route counts. Fails only while forwarding is off.
  Result<ConnectionTestResult> TestConnection(const Context& ctx, uint64_t project_id) const;

 private:
  Result<void> SelfCheck(const Context& ctx, const EngineTarget& target,
                         SelfCheckResult& result) const;
  Result<void> Connect(const Context& ctx, uint64_t project_id, ConnectionTestResult& result) const;
  Result<int> SignedReadStatus(const Context& ctx, const EngineTarget& target) const;

  const CorvaneClient* client_;
  const HMACCredentialStore& credentials_;
  const Clock& clock_;
};

}  // namespace loom::platform::service
