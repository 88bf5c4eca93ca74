/*
 * Maps GuidedSession onto guided_sessions, keeping a whole onboarding conversation and what came
 * of it in one row.
 */
#include "corvane/model/guided_session.h"

namespace loom::corvane::model {

// Each JSON default has the shape its member is documented to hold, "{}" for objects and "[]" for
// lists, because empty text is not valid JSON. stage and status move separately, and both have a
// "done" of their own.
const db::Table<GuidedSession>& GuidedSession::Table() {
  static const db::Table<GuidedSession> table{
      "guided_sessions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(session_id).Varchar(64).Unique().NotNull(),
          COLUMN(company_id).Varchar(64).Index(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(stage).Varchar(16).Default(GuidedStage::kResearch),
          COLUMN(collected).Jsonb().Default("{}"),
          COLUMN(summary_json).Jsonb().Default("{}"),
          COLUMN(strategy_json).Jsonb().Default("{}"),
          COLUMN(strategy_confirmed).Default(false),
          COLUMN(history).Jsonb().Default("[]"),
          COLUMN(research_ref).Jsonb().Default("[]"),
          COLUMN(status).Varchar(16).Default(GuidedSessionStatus::kActive),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
