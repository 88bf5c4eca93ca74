/*
 * Builds the account and refresh token queries on Rows and Row of the base class, so soft-deleted
 * rows look like absent ones. Lookups turn an empty result into a sentinel error, whereas revoking
 * and removing succeed even when nothing matched.
 */
#include "platform/repository/users.h"

namespace loom::platform::repository {

using model::RefreshToken, model::User;

Result<void> UserRepository::Create(const Context& ctx, User& user) const {
  return db_.Create(ctx, user);
}

Result<User> UserRepository::FindByEmail(const Context& ctx, std::string_view email) const {
  return Rows(ctx).Where("email = ?", email).FirstOr(Error(kErrUserNotFound));
}

Result<User> UserRepository::FindByID(const Context& ctx, uint64_t id) const {
  return Row(ctx, id).FirstOr(Error(kErrUserNotFound));
}

Result<bool> UserRepository::ExistsByEmail(const Context& ctx, std::string_view email) const {
  return Rows(ctx).Where("email = ?", email).Exists();
}

Result<void> RefreshTokenRepository::Create(const Context& ctx, RefreshToken token) const {
  return db_.Create(ctx, token);
}

Result<RefreshToken> RefreshTokenRepository::FindActiveByHash(const Context& ctx,
                                                              std::string_view hash) const {
  // Strictly later than now: a token that expires at this very moment is already spent, which
  // matches the "<=" in RemoveSpent.
  return Unrevoked(ctx, hash)
      .Where("expires_at > ?", db_.Now())
      .FirstOr(Error(kErrRefreshTokenNotFound));
}

// Going through Unrevoked keeps the first revocation time when a token is revoked twice.
Result<void> RefreshTokenRepository::RevokeByHash(const Context& ctx, std::string_view hash) const {
  return Written(Unrevoked(ctx, hash).Update({{"revoked_at", db_.Now()}}));
}

Result<void> RefreshTokenRepository::RemoveSpent(const Context& ctx, uint64_t user_id) const {
  // The parentheses matter: AND binds tighter than OR, so without them every user's expired tokens
  // would go.
  TRY(Rows(ctx)
          .Where("user_id = ? AND (revoked_at IS NOT NULL OR expires_at <= ?)", user_id, db_.Now())
          .Delete());
  return {};
}

db::Query<RefreshToken> RefreshTokenRepository::Unrevoked(const Context& ctx,
                                                          std::string_view hash) const {
  return Rows(ctx).Where("token_hash = ? AND revoked_at IS NULL", hash);
}

}  // namespace loom::platform::repository
