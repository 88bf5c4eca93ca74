/*
 * Describes two tables, the reusable project templates and the record of their application to
 * projects. An application points to its template by template_id and has an applied_config of its
 * own, apart from the template's presets.
 */
#include "corvane/model/project_template.h"

namespace loom::corvane::model {

const db::Table<ProjectTemplate>& ProjectTemplate::Table() {
  // name is unique over the whole table and not per category, so two categories cannot both have a
  // template of the same name. parent_template_id defaults to 0 and not to null, so test it for 0.
  // preset_flow_yaml is not Jsonb like the other presets, as YAML text is in general not valid
  // JSON.
  static const db::Table<ProjectTemplate> table{
      "project_templates",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
          COLUMN(name).Varchar(128).Unique().NotNull(),
          COLUMN(category).Varchar(64).Index().NotNull(),
          COLUMN(industry).Varchar(128),
          COLUMN(description),
          COLUMN(icon).Varchar(16).Default("📋"),
          COLUMN(preset_agent_config).Jsonb().Default("[]"),
          COLUMN(preset_flow_yaml),
          COLUMN(preset_budget).Jsonb().Default("{}"),
          COLUMN(preset_kb_structure).Jsonb().Default("{}"),
          COLUMN(usage_count).Default(0),
          COLUMN(is_builtin).Index().Default(false),
          COLUMN(enabled).Default(true),
          COLUMN(approval_nodes).Jsonb().Default("[]"),
          COLUMN(version).Default(1),
          COLUMN(parent_template_id).Default(0),
          COLUMN(source_project_id).Varchar(64),
          COLUMN(kind).Varchar(16).Default("builtin"),
      },
  };
  return table;
}

const db::Table<TemplateApplication>& TemplateApplication::Table() {
  // Neither template_id nor target_project_id is unique, so the same template can be applied to
  // one project twice and leave two rows.
  static const db::Table<TemplateApplication> table{
      "template_applications",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at),
          COLUMN(template_id).Index().NotNull(),
          COLUMN(target_project_id).Varchar(64).Index().NotNull(),
          COLUMN(applied_by).Varchar(64),
          COLUMN(applied_config).Jsonb().Default("{}"),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
