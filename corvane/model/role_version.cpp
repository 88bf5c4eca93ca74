/*
 * Stores the versions of a role's definition and the experiences a role has gathered. Both tables
 * refer to the role by role_id and index it, but neither declares a link to the other. The
 * description of each table is created on first call and shared from then on.
 */
#include "corvane/model/role_version.h"

namespace loom::corvane::model {

const db::Table<RoleVersion>& RoleVersion::Table() {
  // The status defaults to active, so code that adds a candidate must set its status explicitly.
  // The cost has 12 digits, four of them after the point: an average of 0.12346 yuan is kept as
  // 0.1235. Whoever updates trials, success_count and avg_cost must do so together, since the
  // table does not tie them to each other.
  static const db::Table<RoleVersion> table{
      "role_versions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(role_id).Varchar(64).Index("idx_rv_role_ver").NotNull(),
          COLUMN(version).Index("idx_rv_role_ver").NotNull(),
          COLUMN(prompt),
          COLUMN(enabled_skills).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(disabled_skills).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(output_format).Varchar(16).Default("text"),
          COLUMN(engine).Varchar(16).Default(EngineType::kLoop),
          COLUMN(cli_args).Jsonb().Default("{}").FillOnCreate("{}"),
          COLUMN(kb_ids).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(parent_id),
          COLUMN(status).Varchar(16).Index().Default(RoleVersionStatus::kActive),
          COLUMN(trials).Default(0),
          COLUMN(success_count).Default(0),
          COLUMN(avg_cost).Decimal(12, 4).Default(0),
          COLUMN(note),
          COLUMN(created_at).Index(),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<RoleExperience>& RoleExperience::Table() {
  // The source defaults to a task, so an experience drawn from a human reply has to say so.
  static const db::Table<RoleExperience> table{
      "role_experiences",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(role_id).Varchar(64).Index("idx_re_role_time").NotNull(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(content),
          COLUMN(source).Varchar(32).Default(ExperienceSource::kTask),
          COLUMN(sop).Jsonb().Default("{}").FillOnCreate("{}"),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
