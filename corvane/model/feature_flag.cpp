/*
 * Maps FeatureFlag onto feature_flags, leaving out the three members that a service fills in
 * later.
 */
#include "corvane/model/feature_flag.h"

namespace loom::corvane::model {

// The shared index name joins project_id and feature_key into one unique pair: projects 1 and 2
// may both hold key "a", but project 1 can't hold it twice.
const db::Table<FeatureFlag>& FeatureFlag::Table() {
  static const db::Table<FeatureFlag> table{
      "feature_flags",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Unique("idx_project_feature").NotNull(),
          COLUMN(feature_key).Varchar(64).Unique("idx_project_feature").NotNull(),
          COLUMN(enabled).Default(false),
          COLUMN(description).Varchar(256),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(name).NotStored(),
          COLUMN(category).NotStored(),
          COLUMN(mandatory).NotStored(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
