#pragma once

#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/model/share.h"

namespace loom::corvane::repository {

// A new secret of 43 URL-safe characters. It is shown once and stored only as its hash.
std::string GenerateShareToken();
std::string HashShareToken(std::string_view token);

// Share links with their visitors' sessions and usage. Thread-safe. A Get of a missing row is
// ErrorKind::kNotFound; an update or a delete of one is no error. Lists are newest first.
class ShareRepository {
 public:
  explicit ShareRepository(db::Database db) : db_(std::move(db)) {}

  // Fills an empty share_id.
  Result<void> CreateShareConfig(const Context& ctx, model::ShareConfig& share) const;
  Result<model::ShareConfig> GetShareConfig(const Context& ctx, std::string_view share_id) const;
  Result<model::ShareConfig> GetByTokenHash(const Context& ctx, std::string_view token_hash) const;
  // The same with `description` left empty, for a check of the link that has no use for a text
  // that may be long.
  Result<model::ShareConfig> GetByTokenHashWithoutDescription(const Context& ctx,
                                                              std::string_view token_hash) const;
  Result<db::Paged<model::ShareConfig>> ListShareConfigs(const Context& ctx,
                                                         std::string_view project_id, int64_t page,
                                                         int64_t per_page) const;
  // The same page as ListShareConfigs, as the shares' share_ids.
  Result<db::Paged<std::string>> ListShareIDs(const Context& ctx, std::string_view project_id,
                                              int64_t page, int64_t per_page) const;
  Result<void> UpdateShareConfig(const Context& ctx, std::string_view share_id,
                                 const db::Assignments& changes) const;
  Result<void> DeleteShareConfig(const Context& ctx, std::string_view share_id) const;

  // Loads the session with the record's session_id, or inserts the record, under a new id when it
  // has none. A loaded session may belong to another share: check its share_id.
  Result<void> EnsureShareSession(const Context& ctx, model::ShareSession& session) const;
  Result<bool> HasShareSession(const Context& ctx, std::string_view session_id) const;

  // The questions answered since local midnight.
  Result<int64_t> CountTodayUsage(const Context& ctx, std::string_view share_id) const;
  Result<db::Paged<model::ShareUsageLog>> ListUsageLogs(const Context& ctx,
                                                        std::string_view share_id, int64_t page,
                                                        int64_t per_page) const;

 private:
  db::Query<model::ShareConfig> NewestOf(const Context& ctx, std::string_view project_id) const;

  db::Database db_;
};

}  // namespace loom::corvane::repository
