/*
 * Describes the tables of agents and of their results per task, and measures how much text an
 * agent holds. Both descriptions are function-local statics, built once on first use even when
 * threads race for them, and then shared by reference.
 */
#include "corvane/model/agent.h"

namespace loom::corvane::model {

// name is only declared NOT NULL here. Its uniqueness within a project rests on the partial index
// idx_agents_project_name_unique, which the migration renames duplicates to build.
const db::Table<Agent>& Agent::Table() {
  static const db::Table<Agent> table{
      "agents",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(agent_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_id).Varchar(64).Index("idx_agent_project").NotNull(),
          COLUMN(company_id).Varchar(64).Index(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(role).Varchar(64).NotNull(),
          COLUMN(type).Varchar(16).NotNull().Default(AgentType::kWorker),
          COLUMN(parent_agent_id).Varchar(64).Index(),
          COLUMN(owner_id).Varchar(64).NotNull(),
          COLUMN(role_description),
          COLUMN(responsibility_boundary),
          COLUMN(human_red_line),
          COLUMN(capabilities).Jsonb().FillOnSave("{}"),
          COLUMN(constraints).Jsonb().FillOnSave("{}"),
          COLUMN(permissions).Jsonb().FillOnSave("[]"),
          COLUMN(status).Varchar(16).Index().Default(AgentStatus::kActive),
          COLUMN(metadata).Jsonb().FillOnSave("{}"),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// Counts bytes and not characters, so a two-byte UTF-8 letter adds 2. project_id, company_id,
// type, parent_agent_id and status are left out. A new text column has to be added here by hand to
// be weighed.
uint64_t Agent::TextBytes() const {
  return agent_id.size() + name.size() + role.size() + owner_id.size() + role_description.size() +
         responsibility_boundary.size() + human_red_line.size() + capabilities.size() +
         constraints.size() + permissions.size() + metadata.size();
}

// agent_id and created_at name the same index, idx_perf_agent, which therefore spans both.
// Changing the name on one alone would split it.
const db::Table<AgentPerformance>& AgentPerformance::Table() {
  static const db::Table<AgentPerformance> table{
      "agent_performance",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(agent_id).Varchar(64).Index("idx_perf_agent").NotNull(),
          COLUMN(task_id).Varchar(64).Index().NotNull(),
          COLUMN(assignment_path),
          COLUMN(quality_score).Default(0),
          COLUMN(duration),
          COLUMN(rework_reason).Varchar(64),
          COLUMN(rework_count).Default(0),
          COLUMN(user_feedback),
          COLUMN(user_rating).Default(0),
          COLUMN(created_at).Index("idx_perf_agent"),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
