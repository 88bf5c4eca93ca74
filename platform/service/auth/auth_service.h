#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "platform/config/config.h"
#include "platform/repository/users.h"
#include "platform/service/auth/token.h"

namespace loom::platform::service {

struct LoginRequest {
  std::string email;
  std::string password;
};
JSON_FIELDS(LoginRequest, email, password);

struct RegisterRequest : LoginRequest {
  std::string name;
};
JSON_FIELDS(RegisterRequest, email, password, name);

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // The access token's life, in seconds.
  std::string token_type = "Bearer";
};
JSON_FIELDS(TokenResponse, access_token, refresh_token, expires_in, token_type);

// Accounts and their sessions. Passwords and refresh tokens are stored only as hashes. Thread-safe.
class AuthService {
 public:
  AuthService(const db::Database& db, const config::JWTConfig& config, Clock& clock)
      : users_(db), refresh_tokens_(db), config_(config), clock_(clock) {}

  Result<model::User> Register(const Context& ctx, const RegisterRequest& request) const;
  Result<TokenResponse> Login(const Context& ctx, const LoginRequest& request) const;
  // The presented token stays usable until it expires or is logged out.
  Result<TokenResponse> RefreshToken(const Context& ctx, std::string_view token) const;
  Result<void> Logout(const Context& ctx, std::string_view refresh_token) const;

  // Opens a session for a user whose identity is established.
  Result<TokenResponse> GenerateTokens(const Context& ctx, const model::User& user) const;

  Result<UserPayload> ParseAccessToken(std::string_view token) const;
  // The account as it is stored now, so that a ban or a changed flag counts at once.
  Result<model::User> AssertActiveUser(const Context& ctx, uint64_t user_id) const;

 private:
  Result<UserPayload> ParseRefreshToken(std::string_view token, const Error& refusal) const;

  repository::UserRepository users_;
  repository::RefreshTokenRepository refresh_tokens_;
  const config::JWTConfig& config_;
  Clock& clock_;
};

}  // namespace loom::platform::service
