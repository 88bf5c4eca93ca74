/*
 * Maps an agent's run settings to the agent_configs table and gives the project they apply to. The
 * last three columns are part of the record but not of the table, so a query cannot filter on
 * them.
 */
#include "corvane/model/agent_config.h"

#include "base/core/text.h"

namespace loom::corvane::model {

// The default of 300000 for max_token_limit lives here; a newly made struct holds 0.
const db::Table<AgentConfig>& AgentConfig::Table() {
  static const db::Table<AgentConfig> table{
      "agent_configs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(config_id).Varchar(64).Unique().NotNull(),
          COLUMN(agent_id).Varchar(64).Index().NotNull(),
          COLUMN(agent_name).Varchar(128),
          COLUMN(role).Varchar(64),
          COLUMN(xml_content),
          COLUMN(run_mode).Varchar(32).Default(AgentRunMode::kForeground),
          COLUMN(cron_expr).Varchar(128),
          COLUMN(event_triggers).Jsonb().FillOnSave("[]"),
          COLUMN(system_prompt),
          COLUMN(tools).Jsonb().FillOnSave("[]"),
          COLUMN(max_token_limit).Default(300000),
          COLUMN(auto_start).Default(false),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(enabled),
          COLUMN(version).Default(1),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
          COLUMN(employee_name).NotStored(),
          COLUMN(dispatchable).NotStored(),
          COLUMN(identity_reason).NotStored(),
      },
  };
  return table;
}

// A missing project_id and an empty one both give an empty scope, so callers need not tell them
// apart; " p1 " gives "p1".
std::string AgentConfig::ProjectScope() const { return Trim(project_id.value_or("")); }

}  // namespace loom::corvane::model
