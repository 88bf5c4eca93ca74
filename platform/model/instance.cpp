/*
 * Declares the storage of a project's machines and of their health samples. The column defaults
 * come from the constants in the header, so the text and ports in the schema follow those in the
 * code. Both tables are built on first use and passed on by AllTables.
 */
#include "platform/model/instance.h"

namespace loom::platform::model {

// The index on project_id is not unique: a project may have several rows, and readers have to pick
// the newest. The two encrypted columns are marked Hidden, and a new column that holds a secret
// needs the same mark.
const db::Table<Instance>& Instance::Table() {
  static const db::Table<Instance> table{
      "instances",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).NotNull().Index(),
          COLUMN(provider).Varchar(32).Default(Provider::kManual),
          COLUMN(cloud_id).Varchar(128),
          COLUMN(ip).Varchar(64),
          COLUMN(inner_ip).Varchar(64),
          COLUMN(ssh_port).Default(kDefaultSSHPort),
          COLUMN(spec).Varchar(128),
          COLUMN(instance_type).Varchar(64),
          COLUMN(status).Varchar(16).Default(InstanceStatus::kPending),
          COLUMN(region).Varchar(64),
          COLUMN(zone).Varchar(64),
          COLUMN(image_id).Varchar(128),
          COLUMN(vpc_id).Varchar(64),
          COLUMN(subnet_id).Varchar(64),
          COLUMN(security_group_ids).Varchar(512),
          COLUMN(password_enc).Varchar(512).Hidden(),
          COLUMN(hmac_secret_enc).Varchar(512).Hidden(),
          COLUMN(corvane_port).Default(kDefaultCorvanePort),
          COLUMN(provisioned_at).Index().OmitEmpty(),
          COLUMN(last_synced_at).Index(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// Decimal(6, 2) leaves four digits before the point: 9999.99 fits and 10000 does not. Nothing here
// limits a percentage to 100. Many samples share an instance, so instance_id is indexed without
// being unique.
const db::Table<InstanceHeartbeat>& InstanceHeartbeat::Table() {
  static const db::Table<InstanceHeartbeat> table{
      "instance_heartbeats",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(instance_id).NotNull().Index(),
          COLUMN(project_id).Index(),
          COLUMN(status).Varchar(16).Default(Health::kUnknown),
          // A heartbeat's percentage past its column fails as the database says.
          COLUMN(cpu_percent).Decimal(6, 2).OverflowRefusedByDatabase().Default(0),
          COLUMN(mem_percent).Decimal(6, 2).OverflowRefusedByDatabase().Default(0),
          COLUMN(disk_percent).Decimal(6, 2).OverflowRefusedByDatabase().Default(0),
          COLUMN(latency_ms).Default(0),
          COLUMN(reported_at).Index(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::platform::model
