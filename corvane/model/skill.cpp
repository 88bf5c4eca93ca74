/*
 * Stores the versions of each skill and the version that each agent holds. An agent's row refers
 * to the catalogue by skill_id and version together, since skill_id alone may match several rows.
 */
#include "corvane/model/skill.h"

namespace loom::corvane::model {

const db::Table<Skill>& Skill::Table() {
  // The unique index covers skill_id with version, so a new version is a new row. The status
  // defaults to active, so a draft has to be marked as one when it is inserted.
  static const db::Table<Skill> table{
      "skills",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(skill_id).Varchar(64).Unique("idx_skill_id_version").NotNull(),
          COLUMN(version).Unique("idx_skill_id_version").NotNull(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(category).Varchar(64).Index(),
          COLUMN(definition).Jsonb(),
          COLUMN(status).Varchar(16).Index().Default(SkillStatus::kActive),
          COLUMN(scope).Varchar(16).Index().Default(SkillScope::kProject),
          COLUMN(notes),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<AgentSkill>& AgentSkill::Table() {
  // The version stays outside the unique index, so an agent holds a skill at one version only.
  // Moving from version 2 to 3 means updating the row; inserting a second one fails.
  static const db::Table<AgentSkill> table{
      "agent_skills",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(agent_id).Varchar(64).Unique("idx_agent_skill").NotNull(),
          COLUMN(skill_id).Varchar(64).Unique("idx_agent_skill").NotNull(),
          COLUMN(version).NotNull(),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
