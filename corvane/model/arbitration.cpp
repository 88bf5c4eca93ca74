/*
 * Describes the tables behind an arbitration: the case itself, and a log row for a participant's
 * share in it. A log row points to its case through case_id. The case holds the proposals and
 * conflicts as JSON lists in its own row, while the reviews are kept in the log of the agent who
 * wrote them.
 */
#include "corvane/model/arbitration.h"

namespace loom::corvane::model {

// A new case starts out collecting, with "[]" in its three list columns, so that they parse as
// empty lists before anyone has answered.
const db::Table<ArbitrationCase>& ArbitrationCase::Table() {
  static const db::Table<ArbitrationCase> table{
      "arbitration_cases",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(topic).Varchar(512).NotNull(),
          COLUMN(status).Varchar(32).Index().Default(CaseStatus::kCollecting),
          COLUMN(agent_proposals).Encoded().Default("[]"),
          COLUMN(conflict_points).Encoded().Default("[]"),
          COLUMN(final_decision),
          COLUMN(decided_by).Varchar(64),
          COLUMN(participant_ids).Encoded().Default("[]"),
          COLUMN(escalation_reason),
          COLUMN(resolved_at),
      },
  };
  return table;
}

// The index on case_id is not unique, because one case has a row for each of several agents. The
// project is repeated here so that logs can be found by project without a join.
const db::Table<DecisionLog>& DecisionLog::Table() {
  static const db::Table<DecisionLog> table{
      "decision_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at).Index(),
          COLUMN(case_id).Index().NotNull(),
          COLUMN(agent_id).Varchar(64).NotNull(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(original_proposal),
          COLUMN(arbitration_result),
          COLUMN(accepted).Default(false),
          COLUMN(rejection_reason).Varchar(512),
          COLUMN(reviews).Encoded().Default("[]"),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
