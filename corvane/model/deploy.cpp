#include "corvane/model/deploy.h"

namespace loom::corvane::model {

const db::Table<DeployConfig>& DeployConfig::Table() {
  static const db::Table<DeployConfig> table{
      "deploy_configs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Unique().NotNull(),
          COLUMN(deploy_type).Varchar(32).Default("static_site"),
          COLUMN(output_dir).Varchar(512).Default(""),
          COLUMN(public_path).Varchar(512).Default(""),
          COLUMN(domain).Varchar(255).Default(""),
          COLUMN(extra).Jsonb().Default("{}"),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<DeployJob>& DeployJob::Table() {
  static const db::Table<DeployJob> table{
      "deploy_jobs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Index().NotNull(),
          COLUMN(config_id).Index().NotNull(),
          COLUMN(status).Varchar(32).Default(DeployStatus::kPending),
          COLUMN(build_log),
          COLUMN(deploy_log),
          COLUMN(product_url).Varchar(1024).Default(""),
          COLUMN(error_msg),
          COLUMN(started_at),
          COLUMN(completed_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
