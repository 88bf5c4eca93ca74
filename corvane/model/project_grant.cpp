/*
 * Describes the table of grants, in which project_id is unique, so a project has at most one.
 */
#include "corvane/model/project_grant.h"

namespace loom::corvane::model {

const db::Table<ProjectGrant>& ProjectGrant::Table() {
  // hmac_secret is the one column marked Hidden, and it has no length limit; it holds encrypted
  // text, not the secret itself. last_used_at is nullable, so a grant can exist without a recorded
  // use.
  static const db::Table<ProjectGrant> table{
      "instance_project_grants",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Unique().NotNull(),
          COLUMN(hmac_secret).Hidden(),
          COLUMN(source).Varchar(16).Default(GrantSource::kSeed),
          COLUMN(status).Varchar(16).Default(GrantStatus::kActive),
          COLUMN(note).Varchar(255),
          COLUMN(company_id).Varchar(20),
          COLUMN(last_used_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
