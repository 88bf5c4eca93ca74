/*
 * Maps a flow's definition and its runs onto two tables. A run names its flow by flow_id and keeps
 * the flow_version beside it, so the run still tells which version it belongs to after the
 * definition has moved on.
 */
#include "corvane/model/flow.h"

namespace loom::corvane::model {

// flow_id is unique without version, so two versions of a flow can't stand as two rows: going from
// version 1 to 2 means changing the row.
const db::Table<FlowDefinition>& FlowDefinition::Table() {
  static const db::Table<FlowDefinition> table{
      "flow_definitions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(flow_id).Varchar(64).Unique().NotNull(),
          COLUMN(name).Varchar(255).NotNull(),
          COLUMN(version).Default(1),
          COLUMN(description),
          COLUMN(yaml_content).NotNull(),
          COLUMN(nodes_json).Jsonb(),
          COLUMN(status).Varchar(32).Default(FlowStatus::kDraft),
          COLUMN(created_by).Varchar(64),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// current_node_id, context and history together hold how far a run has come. The longest states,
// "waiting_approval" and "compliance_block", take 16 of the 32 characters that status allows.
const db::Table<FlowInstance>& FlowInstance::Table() {
  static const db::Table<FlowInstance> table{
      "flow_instances",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(instance_id).Varchar(64).Unique().NotNull(),
          COLUMN(flow_id).Varchar(64).Index().NotNull(),
          COLUMN(flow_version),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(current_node_id).Varchar(64),
          COLUMN(status).Varchar(32).Index().Default(FlowInstanceStatus::kPending),
          COLUMN(context).Jsonb(),
          COLUMN(history).Jsonb(),
          COLUMN(error_message),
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
