/*
 * Declares the storage of projects, their budgets and their provisioning trail. The budget and the
 * trail refer to a project by project_id, unique in the first and repeated in the second.
 */
#include "platform/model/project.h"

namespace loom::platform::model {

// The idempotency key has a plain index here. Its uniqueness within a company comes from
// uq_projects_company_idem, an index that the migration looks after and whose absence it logs
// without failing.
const db::Table<Project>& Project::Table() {
  static const db::Table<Project> table{
      "projects",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(company_id).NotNull().Index(),
          COLUMN(idempotency_key).Varchar(64).Index().Hidden(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(type).Varchar(64),
          COLUMN(industry).Varchar(64),
          COLUMN(description).Varchar(2048),
          COLUMN(goal).Varchar(2048),
          COLUMN(status).Varchar(16).NotNull().Default(ProjectStatus::kDraft).Index(),
          COLUMN(mode).Varchar(16).NotNull().Default(ProjectMode::kSemiAuto),
          COLUMN(owner_id).NotNull().Index(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// One budget row per project. The limits keep two decimals but used_amount keeps four, like the
// report costs that it sums: a cost of 0.0040 would be lost at two.
const db::Table<ProjectBudget>& ProjectBudget::Table() {
  static const db::Table<ProjectBudget> table{
      "project_budgets",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).NotNull().Unique(),
          COLUMN(total_budget).Decimal(12, 2).Default(0),
          COLUMN(token_limit).Decimal(12, 2).Default(0),
          COLUMN(image_limit).Decimal(12, 2).Default(0),
          COLUMN(video_limit).Decimal(12, 2).Default(0),
          COLUMN(server_limit).Decimal(12, 2).Default(0),
          COLUMN(used_amount).Decimal(12, 4).Default(0),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// Step and status are required and have no default, so whoever writes a line must supply both.
const db::Table<ProvisionLog>& ProvisionLog::Table() {
  static const db::Table<ProvisionLog> table{
      "provision_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).NotNull().Index(),
          COLUMN(step).Varchar(64).NotNull(),
          COLUMN(status).Varchar(16).NotNull(),
          COLUMN(message).Varchar(2048),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::platform::model
