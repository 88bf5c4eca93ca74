/*
 * Declares the stores for users and for their refresh tokens, both thin layers over Repository
 * that inherit its constructor and so work over a database or a transaction. Tokens are looked up
 * by hash.
 */
#pragma once

#include <string_view>

#include "platform/model/user.h"
#include "platform/repository/repository.h"

namespace loom::platform::repository {

// Callers can tell a missing record from a failed query by these two.
inline constexpr Sentinel kErrUserNotFound{"user not found"};
inline constexpr Sentinel kErrRefreshTokenNotFound{"refresh token not found"};

// E-mail addresses are compared exactly.
class UserRepository : public Repository<model::User> {
 public:
  using Repository::Repository;

  Result<void> Create(const Context& ctx, model::User& user) const;
  Result<model::User> FindByEmail(const Context& ctx, std::string_view email) const;
  Result<model::User> FindByID(const Context& ctx, uint64_t id) const;
  Result<bool> ExistsByEmail(const Context& ctx, std::string_view email) const;
};

class RefreshTokenRepository : public Repository<model::RefreshToken> {
 public:
  using Repository::Repository;

  Result<void> Create(const Context& ctx, model::RefreshToken token) const;
  // Neither revoked nor expired.
  Result<model::RefreshToken> FindActiveByHash(const Context& ctx, std::string_view hash) const;
  // Succeeds also for a hash that is unknown or already revoked.
  Result<void> RevokeByHash(const Context& ctx, std::string_view hash) const;
  // Removes the user's tokens that no one can use again: revoked or expired.
  Result<void> RemoveSpent(const Context& ctx, uint64_t user_id) const;

 private:
  // The shared start of FindActiveByHash and RevokeByHash; it does not look at expiry.
  db::Query<model::RefreshToken> Unrevoked(const Context& ctx, std::string_view hash) const;
};

}  // namespace loom::platform::repository
