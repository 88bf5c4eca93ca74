/*
 * Stores one text per project and key by looking for the row and then updating or inserting it.
 * Save does this in a transaction under the lock, while Load reads without waiting for writers.
 */
#include "corvane/repository/project_setting.h"

#include "corvane/model/local_setting.h"

namespace loom::corvane::repository {
namespace {

using model::LocalSetting;

Result<std::optional<LocalSetting>> FindRow(const Context& ctx, const db::Database& db,
                                            uint64_t project_id, const std::string& key) {
  return db.From<LocalSetting>(ctx)
      .Where("project_id = ? AND key = ?", project_id, key)
      .FirstOrNone();
}

}  // namespace

Result<std::optional<std::string>> ProjectSetting::Load(const Context& ctx) const {
  const auto row = TRY(FindRow(ctx, db_, project_id_, key_));
  // A saved empty text comes back as an empty string, distinct from nothing.
  return row ? std::optional(row->value) : std::nullopt;
}

Result<void> ProjectSetting::Save(const Context& ctx, std::string_view value,
                                  std::string_view lookup_context) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    // The lock must precede the lookup, or two first saves could both find no row and both insert
    // one. It is taken through `tx` so that it lasts until this transaction ends.
    TRY(ProjectSetting(tx, project_id_, key_).Lock(ctx));
    const auto found = FindRow(ctx, tx, project_id_, key_);
    if (!found) {
      return lookup_context.empty() ? found.error() : found.error().Wrap("{}", lookup_context);
    }
    const std::optional<LocalSetting>& row = *found;
    if (!row) {
      return tx.Create(
          ctx, LocalSetting{.project_id = project_id_, .key = key_, .value = std::string(value)});
    }
    TRY(tx.From<LocalSetting>(ctx).WhereID(row->id).Update({{"value", value}}));
    return {};
  });
}

Result<void> ProjectSetting::Lock(const Context& ctx) const {
  // Project 7 and key "theme" lock "local_settings:7:theme", so other keys don't wait.
  return db_.AdvisoryLock(ctx, fmt::format("local_settings:{}:{}", project_id_, key_));
}

}  // namespace loom::corvane::repository
