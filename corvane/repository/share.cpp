/*
 * Creates share tokens and keeps the share links, visitor sessions and usage logs. A link is found
 * from its token by hashing the token with HashShareToken and passing the result to
 * GetByTokenHash, since the queries compare hashes only. Sessions are loaded or created by their
 * id, and the day's usage is counted from the log rows at each call, so there is no counter to
 * reset.
 */
#include "corvane/repository/share.h"

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/crypto/random.h"
#include "corvane/repository/business_id.h"

namespace loom::corvane::repository {

using model::ShareConfig;
using model::ShareSession;
using model::ShareUsageLog;

std::string GenerateShareToken() {
  constexpr size_t kTokenBytes = 32;
  // 32 bytes are 256 bits, and at 6 bits a character they fill 43 characters when no padding is
  // added.
  return crypto::Base64UrlEncode(crypto::RandomBytes(kTokenBytes));
}

// Uses no salt, so the same token always gives the same 64 hex digits and can be found by
// equality. Another hash function would cut off every link already stored.
std::string HashShareToken(std::string_view token) { return crypto::Sha256Hex(token); }

Result<void> ShareRepository::CreateShareConfig(const Context& ctx, ShareConfig& share) const {
  EnsureID(share.share_id);
  return db_.Create(ctx, share);
}

Result<ShareConfig> ShareRepository::GetShareConfig(const Context& ctx,
                                                    std::string_view share_id) const {
  return db_.From<ShareConfig>(ctx).Where("share_id = ?", share_id).First();
}

Result<ShareConfig> ShareRepository::GetByTokenHash(const Context& ctx,
                                                    std::string_view token_hash) const {
  // Expects the hash, not the token. No other field of the link is tested, so conditions on those
  // are the caller's to check.
  return db_.From<ShareConfig>(ctx).Where("token_hash = ?", token_hash).First();
}

Result<ShareConfig> ShareRepository::GetByTokenHashWithoutDescription(
    const Context& ctx, std::string_view token_hash) const {
  // Names every column except the long one, so a column added to the table later is read without a
  // change here.
  return db_.From<ShareConfig>(ctx)
      .Where("token_hash = ?", token_hash)
      .Select(ShareConfig::Table().ColumnsBut("description"))
      .First();
}

Result<db::Paged<ShareConfig>> ShareRepository::ListShareConfigs(const Context& ctx,
                                                                 std::string_view project_id,
                                                                 int64_t page,
                                                                 int64_t per_page) const {
  return NewestOf(ctx, project_id).FindPage(page, per_page);
}

Result<db::Paged<std::string>> ShareRepository::ListShareIDs(const Context& ctx,
                                                             std::string_view project_id,
                                                             int64_t page, int64_t per_page) const {
  return NewestOf(ctx, project_id).PluckPage<std::string>("share_id", page, per_page);
}

db::Query<ShareConfig> ShareRepository::NewestOf(const Context& ctx,
                                                 std::string_view project_id) const {
  // Shared by both lists, which is what keeps their pages alike. The id gives shares of the same
  // moment a fixed order between pages.
  return db_.From<ShareConfig>(ctx)
      .Where("project_id = ?", project_id)
      .Order("created_at DESC, id DESC");
}

Result<void> ShareRepository::UpdateShareConfig(const Context& ctx, std::string_view share_id,
                                                const db::Assignments& changes) const {
  // The number of rows is dropped, so an unknown share_id looks like success.
  TRY(db_.From<ShareConfig>(ctx).Where("share_id = ?", share_id).Update(changes));
  return {};
}

Result<void> ShareRepository::DeleteShareConfig(const Context& ctx,
                                                std::string_view share_id) const {
  TRY(db_.From<ShareConfig>(ctx).Where("share_id = ?", share_id).Delete());
  return {};
}

Result<void> ShareRepository::EnsureShareSession(const Context& ctx, ShareSession& session) const {
  // The id must be filled before the lookup. Otherwise visitors without one would all search for
  // the empty id and could end up sharing a session.
  EnsureID(session.session_id);
  // Either way `session` holds the stored record afterwards: a row that is found replaces what the
  // caller passed in.
  return db_.From<ShareSession>(ctx)
      .Where("session_id = ?", session.session_id)
      .FirstOrCreate(session);
}

Result<bool> ShareRepository::HasShareSession(const Context& ctx,
                                              std::string_view session_id) const {
  // Tells only that the session exists, not which share it belongs to.
  return db_.From<ShareSession>(ctx).Where("session_id = ?", session_id).Exists();
}

Result<int64_t> ShareRepository::CountTodayUsage(const Context& ctx,
                                                 std::string_view share_id) const {
  // Only answers that went well count towards the day. The day starts by the database's clock,
  // midnight included: at 00:05 just the last five minutes are counted.
  return db_.From<ShareUsageLog>(ctx)
      .Where("share_id = ? AND status = ?", share_id, model::ShareUsageStatus::kOk)
      .Where("created_at >= ?", db_.Now().StartOfDay())
      .Count();
}

Result<db::Paged<ShareUsageLog>> ShareRepository::ListUsageLogs(const Context& ctx,
                                                                std::string_view share_id,
                                                                int64_t page,
                                                                int64_t per_page) const {
  // Unlike the count above, this lists rows of every status and every day.
  return db_.From<ShareUsageLog>(ctx)
      .Where("share_id = ?", share_id)
      .Order("created_at DESC, id DESC")
      .FindPage(page, per_page);
}

}  // namespace loom::corvane::repository
