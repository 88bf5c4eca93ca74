/*
 * Registers accounts and runs their sessions on pairs of signed tokens. Login and refresh each
 * establish a user, check that the account is active and end in `GenerateTokens`, which signs both
 * tokens and stores the hash of the refresh token. An access token is checked by signature, time
 * and kind alone, while a refresh token must also have an active row, which is what logout
 * revokes.
 */
#include "platform/service/auth/auth_service.h"

#include "base/crypto/bcrypt.h"
#include "base/crypto/digest.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {
namespace {

using model::User;

constexpr size_t kTokenIDBytes = 16;

// Lets the user through unchanged, so that it can wrap a lookup; a status other than kActive is
// refused as banned.
Result<User> RequireActive(User user) {
  if (user.status != model::UserStatus::kActive) return Fail(kErrUserBanned);
  return user;
}

}  // namespace

Result<User> AuthService::Register(const Context& ctx, const RegisterRequest& request) const {
  // Answers the usual duplicate before the costly bcrypt hash is made. Two requests at once can
  // both pass here, so the write below maps its own failure too.
  if (TRY_DB(users_.ExistsByEmail(ctx, request.email))) return Fail(kErrUserExists);
  User user{.email = request.email, .name = request.name};
  user.password_hash = TRY_OR(crypto::BcryptHash(request.password), Fail(kErrInternal, error));
  TRY_OR(users_.Create(ctx, user), WriteFailure(error, Fail(kErrUserExists)));
  return user;
}

Result<TokenResponse> AuthService::Login(const Context& ctx, const LoginRequest& request) const {
  // An unknown email and a wrong password both end in kErrLoginFailed, so the answer doesn't tell
  // which emails have accounts.
  const User user =
      TRY_OR(users_.FindByEmail(ctx, request.email),
             LookupFailure(error, repository::kErrUserNotFound, Fail(kErrLoginFailed)));
  if (!crypto::BcryptMatches(user.password_hash, request.password)) return Fail(kErrLoginFailed);
  // The status is checked after the password, so only someone who knows the password learns of a
  // ban.
  return GenerateTokens(ctx, TRY(RequireActive(user)));
}

Result<TokenResponse> AuthService::RefreshToken(const Context& ctx, std::string_view token) const {
  const UserPayload claims = TRY(ParseRefreshToken(token, Fail(kErrInvalidToken)));
  // A valid signature isn't enough: after a logout the token still verifies, and only this lookup
  // refuses it.
  const auto session =
      TRY_OR(refresh_tokens_.FindActiveByHash(ctx, crypto::Sha256Hex(token)),
             LookupFailure(error, repository::kErrRefreshTokenNotFound,
                           AppError(kErrInvalidToken, "refresh token 已吊销或失效")));
  if (session.user_id != claims.user_id)
    return AppError(kErrInvalidToken, "refresh token 与会话不匹配");
  // The user is read again, so the new tokens carry the stored name, email and admin flag rather
  // than those of the old claims.
  const User user = TRY_OR(users_.FindByID(ctx, claims.user_id), Fail(kErrInvalidToken, error));
  return GenerateTokens(ctx, TRY(RequireActive(user)));
}

Result<void> AuthService::Logout(const Context& ctx, std::string_view refresh_token) const {
  // An access token is refused here, before its hash is looked for among the refresh tokens.
  TRY(ParseRefreshToken(refresh_token, AppError(kErrInvalidToken, "不是合法的 refresh token")));
  return refresh_tokens_.RevokeByHash(ctx, crypto::Sha256Hex(refresh_token));
}

Result<TokenResponse> AuthService::GenerateTokens(const Context& ctx, const User& user) const {
  // The clock is read once, so both tokens share one iat and their expiries are counted from the
  // same moment.
  const Time now = clock_.Now();
  const UserPayload access{.user_id = user.id,
                           .email = user.email,
                           .name = user.name,
                           .is_super_admin = user.is_super_admin,
                           .iss = config_.issuer,
                           .sub = TokenKind::kAccess,
                           .exp = (now + config_.access_expiry).Unix(),
                           .iat = now.Unix()};
  UserPayload refresh = access;
  refresh.sub = TokenKind::kRefresh;
  refresh.exp = (now + config_.refresh_expiry).Unix();
  refresh.jti = crypto::RandomHex(kTokenIDBytes);

  // Dividing by 1s gives whole seconds: an expiry of 15 minutes becomes 900.
  TokenResponse tokens{.access_token = SignToken(access, config_.secret),
                       .refresh_token = SignToken(refresh, config_.secret),
                       .expires_in = config_.access_expiry / 1s};
  // The tokens are returned only once this row is stored, as RefreshToken would find no session
  // without it. The row takes its end from the claim, so both expire at the same second.
  TRY_DB(refresh_tokens_.Create(ctx, {.user_id = user.id,
                                      .token_hash = crypto::Sha256Hex(tokens.refresh_token),
                                      .expires_at = Time::FromUnix(refresh.exp)}));
  // What the user can no longer use goes as a new token is kept, so that the rows of a user's
  // logins are those of the sessions still open; a login never fails for it.
  log::WarnIfFailed(refresh_tokens_.RemoveSpent(ctx, user.id),
                    "auth: removing spent refresh tokens failed", {{"user_id", user.id}});
  return tokens;
}

Result<UserPayload> AuthService::ParseAccessToken(std::string_view token) const {
  UserPayload claims = TRY(ParseToken(token, config_.secret, clock_.Now()));
  // Both kinds are signed with the same secret, so this check is what keeps a refresh token from
  // passing as an access token.
  if (claims.sub != TokenKind::kAccess) return Errorf("not an access token");
  return claims;
}

Result<User> AuthService::AssertActiveUser(const Context& ctx, uint64_t user_id) const {
  return RequireActive(
      TRY_OR(users_.FindByID(ctx, user_id),
             LookupFailure(error, repository::kErrUserNotFound, Fail(kErrInvalidToken))));
}

Result<UserPayload> AuthService::ParseRefreshToken(std::string_view token,
                                                   const Error& refusal) const {
  auto claims = ParseToken(token, config_.secret, clock_.Now());
  // Malformed, forged, expired and wrong-kind tokens all get the caller's refusal, and the reason
  // found by ParseToken is dropped.
  if (!claims || claims->sub != TokenKind::kRefresh) return refusal;
  return claims;
}

}  // namespace loom::platform::service
