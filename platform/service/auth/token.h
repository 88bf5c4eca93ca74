// The users' session tokens: JSON Web Tokens under a shared secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/core/time.h"
#include "base/json/fields.h"

namespace loom::platform::service {

struct TokenKind {
  static constexpr auto kAccess = "access";
  static constexpr auto kRefresh = "refresh";
};

// A token's claims. What they say of the user is a snapshot, and grants nothing.
struct UserPayload {
  uint64_t user_id = 0;
  std::string email;
  std::string name;
  bool is_super_admin = false;
  std::string iss;
  std::string sub;  // A TokenKind.
  int64_t exp = 0;
  int64_t iat = 0;
  int64_t nbf = 0;  // Never issued, but honoured.
  std::string jti;  // Tells apart the refresh tokens of one second.
};
JSON_FIELDS(UserPayload, user_id, email, name, is_super_admin, iss, sub, exp, iat,
            OMIT_EMPTY(nbf, jti));

// With HS256.
std::string SignToken(const UserPayload& claims, std::string_view secret);

// The claims of a token that is signed with HS256, HS384 or HS512 and is valid at `now`.
Result<UserPayload> ParseToken(std::string_view token, std::string_view secret, Time now);

}  // namespace loom::platform::service
