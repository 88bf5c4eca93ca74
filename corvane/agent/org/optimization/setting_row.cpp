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

}  // namespace loom::corvane::agent
