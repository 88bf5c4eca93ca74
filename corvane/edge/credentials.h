#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/database.h"

namespace loom::corvane::edge {

inline constexpr Sentinel kErrDeviceRevoked{"设备已被吊销，请联系管理员"};

// "edgedev-" and 64 hex digits. The engine hands it out once and keeps only its HashToken.
std::string NewDeviceToken();
std::string HashToken(std::string_view token);

// The credential in an "Authorization" header, which may lack the "Bearer " prefix.
std::string BearerValue(std::string_view header);

// Who presented a credential.
struct Identity {
  std::string client_id;  // Of a device token; empty for the shared edge token.

  bool bound() const { return !client_id.empty(); }
};

// Checks the bearer credentials of edge nodes. Thread-safe.
class Credentials {
 public:
  // An empty `shared_token` leaves only device tokens.
  Credentials(db::Database db, std::string shared_token)
      : db_(std::move(db)), shared_token_(std::move(shared_token)) {}

  // Nothing for a credential that is missing, unknown, expired or revoked, or cannot be looked up.
  std::optional<Identity> ResolveBearer(const Context& ctx, std::string_view header) const;

 private:
  const db::Database db_;
  const std::string shared_token_;
};

}  // namespace loom::corvane::edge
