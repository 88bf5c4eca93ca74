#include "corvane/agent/org/optimization/setting_row.h"

namespace loom::corvane::agent {

using model::LocalSetting;

Result<std::optional<LocalSetting>> SettingRow::Find(const Context& ctx) const {
  const auto rows = db_.From<LocalSetting>(ctx).Where("key = ?", key_);
  return rows.WhereIf(multi_project_, "project_id = 0").FirstOrNone();
}

Result<void> SettingRow::Store(const Context& ctx, const std::optional<LocalSetting>& found,
                               const std::string& value) const {
  if (!found) return db_.Create(ctx, LocalSetting{.key = key_, .value = value});
  TRY(db_.From<LocalSetting>(ctx).WhereID(found->id).Update({{"value", value}}));
  return {};
}

Result<std::optional<uint64_t>> SettingRow::FindID(const Context& ctx) const {
  const auto rows = db_.From<LocalSetting>(ctx).Where("key = ?", key_);
  const auto ids =
      TRY(rows.WhereIf(multi_project_, "project_id = 0").Limit(1).Pluck<uint64_t>("id"));
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

Result<uint64_t> SettingRow::ValueBytes(const Context& ctx, uint64_t id) const {
  return static_cast<uint64_t>(TRY(
      db_.From<LocalSetting>(ctx).WhereID(id).Sum<int64_t>("COALESCE(octet_length(value), 0)")));
}

Result<void> SettingRow::Replace(const Context& ctx, std::optional<uint64_t> id,
                                 std::string value) const {
  const auto write = [&](const db::Database& db, uint64_t row) -> Result<void> {
    db::Assignments changes;  // not a list of braces, which would copy the value
    changes.push_back({"value", db::Value(std::move(value))});
    TRY(db.From<LocalSetting>(ctx).WhereID(row).Update(std::move(changes)));
    return {};
  };
  if (id) return write(db_, *id);
  // A new row is given its value once it is there, so that a long value is not held in a record
  // and in the insert made of it at once.
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    LocalSetting row{.key = key_};
    TRY(tx.Create(ctx, row));
    return write(tx, row.id);
  });
}

}  // namespace loom::corvane::agent
