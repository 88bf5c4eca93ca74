/*
 * Maps two ways of giving an agent permission onto tables: a node asks a person to decide on one
 * action, and a lease lets an agent act without asking until it expires.
 */
#include "corvane/model/human_task_node.h"

namespace loom::corvane::model {

// The JSON columns name the same empty value in Default and in FillOnCreate, so change both
// together. The default sla of 14400 seconds allows four hours for a decision. status has little
// room left: "waiting_offline" takes 15 of its 16 characters, so a longer new state needs a wider
// column.
const db::Table<HumanTaskNode>& HumanTaskNode::Table() {
  static const db::Table<HumanTaskNode> table{
      "human_task_nodes",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_htn_project_status").NotNull(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(desc),
          COLUMN(status).Varchar(16).Index().Default(HumanNodeStatus::kPending),
          COLUMN(autonomy_level).Varchar(4).Index().Default(AutonomyLevel::kL2),
          COLUMN(channel).Varchar(16).Default(ApprovalChannel::kYellow),
          COLUMN(notify_channels).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(email).Varchar(128),
          COLUMN(reply_content),
          COLUMN(raci).Jsonb().Default("{}").FillOnCreate("{}"),
          COLUMN(sla).Default(14400),
          COLUMN(escalation_chain).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(escalation_level).Default(0),
          COLUMN(escalate_at),
          COLUMN(degraded).Default(false),
          COLUMN(handler).Varchar(64),
          COLUMN(handled_at),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// A cost_ceiling of 0, the default, means that there is no ceiling, not that nothing may be spent.
// Four decimals are kept, so 0.00004 yuan would round to 0 and lift the limit.
const db::Table<PermissionLease>& PermissionLease::Table() {
  static const db::Table<PermissionLease> table{
      "permission_leases",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(agent_id).Varchar(64).Index(),
          COLUMN(action).Varchar(128).NotNull(),
          COLUMN(scope).Jsonb().Default("{}"),
          COLUMN(expires_at).Index(),
          COLUMN(cost_ceiling).Decimal(12, 4).Default(0),
          COLUMN(granted_by).Varchar(64),
          COLUMN(status).Varchar(16).Index().Default(LeaseStatus::kActive),
          COLUMN(created_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
