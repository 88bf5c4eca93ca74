#pragma once

#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/http/rate_limiter.h"
#include "corvane/config/config.h"
#include "protocol/edge_message.h"

namespace loom::corvane::edge {

struct IssuedToken {
  std::string token;
  std::string project_id;
  int64_t server_time = 0;  // Unix seconds, as `expires_at`.
  int64_t expires_at = 0;
};
JSON_FIELDS(IssuedToken, token, project_id, server_time, expires_at);

// Exchanges the engine's activation code for a node's own device token. Its errors are meant for
// the node. Thread-safe.
class Activation {
 public:
  Activation(db::Database db, Clock& clock, const config::PlatformConfig& platform,
             const config::EdgeConfig& limits);

  // Counts an attempt, before its body is even read.
  Result<void> Admit(std::string_view client_ip);

  // A device that activates again gets a new token, and its old one stops working.
  Result<IssuedToken> Activate(const Context& ctx, const protocol::ActivateRequest& request);

 private:
  Result<void> CheckCode(const protocol::ActivateRequest& request);
  Result<IssuedToken> IssueDeviceToken(const Context& ctx,
                                       const protocol::ActivateRequest& request) const;
  Result<void> EnsureDeviceRow(const Context& ctx, const std::string& client_id) const;

  const db::Database db_;
  const config::PlatformConfig platform_;
  const config::EdgeConfig limits_;
  http::RateLimiter ip_limiter_;
  http::RateLimiter code_limiter_;
};

}  // namespace loom::corvane::edge
