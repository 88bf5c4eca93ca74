/*
 * Lays out the storage for how a project's organisation grows: stage definitions, the capabilities
 * tied to them, the chart of roles and agents, the dials that regulate it and the record of
 * automated decisions. Stages and capabilities are common to all projects, as their tables have no
 * project_id; the other three are kept per project. The tables refer to one another by plain ids
 * with no foreign key declared here, so the code that writes them must keep those ids consistent.
 */
#include "corvane/model/org_stage.h"

namespace loom::corvane::model {

const db::Table<OrgStage>& OrgStage::Table() {
  // stage_id is unique, so a StageID has at most one definition. There is no soft-delete column;
  // is_active is the only flag here that can mark a stage as unused while its row is kept.
  static const db::Table<OrgStage> table{
      "org_stages",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(stage_id).Varchar(32).Unique().NotNull(),
          COLUMN(name).Varchar(64).NotNull(),
          COLUMN(order).NotNull(),
          COLUMN(org_form).Varchar(128),
          COLUMN(est_monthly_cost_low),
          COLUMN(est_monthly_cost_high),
          COLUMN(optimize_freq).Varchar(64),
          COLUMN(budget_strategy).Varchar(128),
          COLUMN(recommend_roles).Jsonb(),
          COLUMN(recommended_capabilities).Jsonb(),
          COLUMN(upgrade_rules).Jsonb(),
          COLUMN(description),
          COLUMN(is_active).Default(true),
          COLUMN(created_at),
      },
  };
  return table;
}

const db::Table<OrgChartNode>& OrgChartNode::Table() {
  // The tree is stored as links to the parent. parent_id is nullable because the root has none, so
  // test it for absence and not for 0. sort_order defaults to 0 and is not unique, so siblings can
  // tie and a stable listing needs a second sort key.
  static const db::Table<OrgChartNode> table{
      "org_charts",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_org_chart_proj").NotNull(),
          COLUMN(node_type).Varchar(16).NotNull().Default("role"),
          COLUMN(role_key).Varchar(64),
          COLUMN(agent_id).Varchar(64).Index(),
          COLUMN(parent_id).Index(),
          COLUMN(sort_order).Default(0),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<CapabilityCatalog>& CapabilityCatalog::Table() {
  // is_active is true by default in the column but false in a fresh struct, so code that builds an
  // entry has to set it on purpose.
  static const db::Table<CapabilityCatalog> table{
      "capability_catalog",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(capability_id).Varchar(64).Unique().NotNull(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(stage_tag).Varchar(32).Index().NotNull(),
          COLUMN(default_enabled).Default(false),
          COLUMN(trigger_metric).Varchar(64),
          COLUMN(trigger_op).Varchar(16),
          COLUMN(trigger_value).Default(0),
          COLUMN(trigger_rule).Jsonb(),
          COLUMN(description),
          COLUMN(is_active).Default(true),
          COLUMN(created_at),
      },
  };
  return table;
}

const db::Table<AgentRegulation>& AgentRegulation::Table() {
  // project_id is indexed but not unique, so a project can have several dials. The pair of
  // project_id and dimension has no unique constraint either, so a reader cannot count on finding
  // just one row for it.
  static const db::Table<AgentRegulation> table{
      "agent_regulations",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(dimension).Varchar(32).NotNull(),
          COLUMN(source_engine).Varchar(64).NotNull(),
          COLUMN(stage_preset).Jsonb(),
          COLUMN(convert_rule).Jsonb(),
          COLUMN(override).Jsonb(),
          COLUMN(min_val),
          COLUMN(max_val),
          COLUMN(step),
          COLUMN(mandatory).Default(false),
          COLUMN(created_at),
      },
  };
  return table;
}

const db::Table<DecisionTrace>& DecisionTrace::Table() {
  // trace_id is unique, so a second trace under the same id is refused. entity_id has meaning only
  // together with entity_type, as two kinds of entity may use the same id.
  static const db::Table<DecisionTrace> table{
      "decision_traces",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(trace_id).Varchar(64).Unique().NotNull(),
          COLUMN(entity_type).Varchar(32).Index().NotNull(),
          COLUMN(entity_id).Varchar(64).Index(),
          COLUMN(input_snapshot).Jsonb(),
          COLUMN(rules_hit).Jsonb(),
          COLUMN(llm_reasoning),
          COLUMN(created_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
