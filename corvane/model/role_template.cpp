/*
 * Stores the role library in two tables: one with the current entry of each role, one with
 * numbered snapshots. The two repeat the same descriptive columns, so a new descriptive field has
 * to be added to both structs and both tables if snapshots are to stay complete. Writing a
 * snapshot is left to the callers.
 */
#include "corvane/model/role_template.h"

namespace loom::corvane::model {

const db::Table<RoleTemplateRecord>& RoleTemplateRecord::Table() {
  // Category and role_key share one unique index, so only the pair must be unique: "writer" may
  // exist under two categories, but not twice under one.
  static const db::Table<RoleTemplateRecord> table{
      "role_template_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(category).Varchar(64).Unique("idx_role_tpl_rec_cat_key").NotNull(),
          COLUMN(role_key).Varchar(64).Unique("idx_role_tpl_rec_cat_key").NotNull(),
          COLUMN(role_name).Varchar(128).NotNull(),
          COLUMN(role_description),
          COLUMN(responsibility_boundary),
          COLUMN(human_red_line),
          COLUMN(skills).Jsonb().FillOnSave("[]"),
          COLUMN(connectors).Jsonb().FillOnSave("[]"),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<RoleTemplateVersion>& RoleTemplateVersion::Table() {
  // The index over role_key and version is not unique and leaves out category. It speeds up
  // finding a version but does not refuse a repeated number, so the writer has to choose the next
  // one. Unlike the current entry, a snapshot has no updated_at.
  static const db::Table<RoleTemplateVersion> table{
      "role_template_versions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(category).Varchar(64).Index().Default(""),
          COLUMN(role_key).Varchar(64).Index("idx_role_tpl_ver").NotNull(),
          COLUMN(version).Index("idx_role_tpl_ver").NotNull(),
          COLUMN(role_name).Varchar(128).NotNull(),
          COLUMN(role_description),
          COLUMN(responsibility_boundary),
          COLUMN(human_red_line),
          COLUMN(skills).Jsonb().FillOnCreate("[]"),
          COLUMN(connectors).Jsonb().FillOnCreate("[]"),
          COLUMN(created_at).Index(),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
