/*
 * Describes the table that keeps the assessments of resumed tasks, built once on first use and
 * shared by later callers.
 */
#include "corvane/model/resume_assessment.h"

namespace loom::corvane::model {

const db::Table<ResumeAssessment>& ResumeAssessment::Table() {
  // Neither project_id nor task_id is unique, so a task interrupted twice can have two
  // assessments, told apart by created_at. An assessment without findings holds an empty JSON list
  // in drift_checks.
  static const db::Table<ResumeAssessment> table{
      "resume_assessments",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(interrupt_reason).Varchar(32),
          COLUMN(interrupt_days).Default(0),
          COLUMN(duration_level).Varchar(16),
          COLUMN(drift_checks).Jsonb().Default("[]"),
          COLUMN(recommendation).Varchar(32),
          COLUMN(human_decision).Varchar(16),
          COLUMN(context_note),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
