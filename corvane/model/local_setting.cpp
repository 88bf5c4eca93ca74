/*
 * Maps key/value settings to their table.
 */
#include "corvane/model/local_setting.h"

namespace loom::corvane::model {

const db::Table<LocalSetting>& LocalSetting::Table() {
  // Both columns name `idx_setting_key`, which makes one index over the pair for looking up a key
  // within a project. It does not enforce uniqueness, so two rows may hold the same pair.
  static const db::Table<LocalSetting> table{
      "local_settings",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Index("idx_setting_key").NotNull(),
          COLUMN(key).Varchar(128).Index("idx_setting_key").NotNull(),
          COLUMN(value),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
