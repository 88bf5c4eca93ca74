#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::platform::model {

struct UserStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kBanned = "banned";
};

// An account.
struct User {
  uint64_t id = 0;
  std::string email;
  std::string password_hash;
  std::string name;
  std::string status;  // A UserStatus.
  bool is_super_admin = false;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<User>& Table();
};

// One issued refresh token. Its text is never stored.
struct RefreshToken {
  uint64_t id = 0;
  uint64_t user_id = 0;
  std::string token_hash;  // SHA-256 in hex.
  Time expires_at;
  std::optional<Time> revoked_at;
  Time created_at;

  static const db::Table<RefreshToken>& Table();
};

}  // namespace loom::platform::model
