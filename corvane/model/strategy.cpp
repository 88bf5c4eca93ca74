/*
 * Describes how strategy plans and their milestones are stored in PostgreSQL. Each accessor builds
 * a static description on its first call and returns that same object afterwards, so a pointer to
 * it stays valid once taken. Both tables carry project_id, and a milestone also names its plan
 * through strategy_id.
 */
#include "corvane/model/strategy.h"

namespace loom::corvane::model {

const db::Table<StrategyPlan>& StrategyPlan::Table() {
  // The member version starts at 0, and a zero value takes the column default on insert, so a new
  // plan is stored as version 1.
  static const db::Table<StrategyPlan> table{
      "strategy_plans",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(vision),
          COLUMN(swot).Jsonb(),
          COLUMN(market).Jsonb(),
          COLUMN(roadmap).Jsonb(),
          COLUMN(status).Varchar(32).Default(StrategyStatus::kActive),
          COLUMN(version).Default(1),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<Milestone>& Milestone::Table() {
  // The default must stay the same text as MilestoneStatus::kPending, since it is written out
  // here.
  static const db::Table<Milestone> table{
      "milestones",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(strategy_id).Index().NotNull(),
          COLUMN(name).Varchar(255).NotNull(),
          COLUMN(description),
          COLUMN(target_date),
          COLUMN(status).Varchar(32).Default("pending"),
          COLUMN(completed_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
