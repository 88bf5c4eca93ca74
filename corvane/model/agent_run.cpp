/*
 * Maps single agent runs and their totals per time window to two tables. Nothing here computes the
 * totals: the code only fixes how they are stored. Each description is built on the first call and
 * lives until the program ends.
 */
#include "corvane/model/agent_run.h"

namespace loom::corvane::model {

// cache_read_tokens sits among the token counts but is not stored, so it is lost unless filled in
// again after a read. project_id is the reverse: stored, but marked hidden. cost is rounded to
// four decimals, so 0.00004 is stored as 0.
const db::Table<AgentRun>& AgentRun::Table() {
  static const db::Table<AgentRun> table{
      "agent_runs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(run_id).Varchar(64).Unique().NotNull(),
          COLUMN(agent_id).Varchar(64).Index().NotNull(),
          COLUMN(agent_name).Varchar(128),
          COLUMN(trigger_mode).Varchar(32).NotNull(),
          COLUMN(trigger_source).Varchar(128),
          COLUMN(task_id).Varchar(64),
          COLUMN(event_id).Varchar(64),
          COLUMN(status).Varchar(16).Default(AgentRunStatus::kPending),
          COLUMN(started_at),
          COLUMN(completed_at),
          COLUMN(duration_ms),
          COLUMN(token_used).Default(0),
          COLUMN(input_tokens).Default(0),
          COLUMN(output_tokens).Default(0),
          COLUMN(cache_read_tokens).NotStored().OmitEmpty(),
          COLUMN(cost).Decimal(10, 4).Default(0),
          COLUMN(result),
          COLUMN(error),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
          COLUMN(project_id).Varchar(64).Hidden(),
      },
  };
  return table;
}

// agent_id and window_start share idx_stats_agent_window, one index for looking up an agent's
// windows. Rates are percentages with two decimals, so one success in three runs is 33.33 and not
// 0.33. Costs keep six decimals here, two more than in a single run, which leaves room for small
// averages.
const db::Table<AgentRunStats>& AgentRunStats::Table() {
  static const db::Table<AgentRunStats> table{
      "agent_run_stats",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(stats_id).Varchar(64).Unique().NotNull(),
          COLUMN(agent_id).Varchar(64).Index("idx_stats_agent_window").NotNull(),
          COLUMN(skill_id).Varchar(64),
          COLUMN(agent_name).Varchar(128),
          COLUMN(window_start).Index("idx_stats_agent_window").NotNull(),
          COLUMN(window_end).NotNull(),
          COLUMN(window_type).Varchar(16).NotNull(),
          COLUMN(total_runs).Default(0),
          COLUMN(success_runs).Default(0),
          COLUMN(failed_runs).Default(0),
          COLUMN(success_rate).Decimal(5, 2).Default(0),
          COLUMN(avg_duration_ms),
          COLUMN(p50_duration_ms),
          COLUMN(p95_duration_ms),
          COLUMN(p99_duration_ms),
          COLUMN(max_duration_ms),
          COLUMN(min_duration_ms),
          COLUMN(avg_tokens_used),
          COLUMN(total_tokens_used),
          COLUMN(total_cost).Decimal(12, 6).Default(0),
          COLUMN(avg_cost).Decimal(12, 6).Default(0),
          COLUMN(avg_quality_score).Default(0),
          COLUMN(avg_user_rating).Default(0),
          COLUMN(rework_rate).Decimal(5, 2).Default(0),
          COLUMN(top_errors).Jsonb().FillOnSave("{}"),
          COLUMN(metadata).Jsonb().FillOnSave("{}"),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
