/*
 * Maps the reports that a model writes to the ai_reports table, through one description that is
 * built at the first call and shared afterwards.
 */
#include "corvane/model/ai_report.h"

namespace loom::corvane::model {

// A row inserted without a type or status becomes an analysis in draft. The struct's own members
// begin empty, so these defaults stand only here.
const db::Table<AIReport>& AIReport::Table() {
  static const db::Table<AIReport> table{
      "ai_reports",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_air_project_type").NotNull(),
          COLUMN(type).Varchar(32).Index().Default(AIReportType::kAnalysis),
          COLUMN(title).Varchar(255),
          COLUMN(content).Jsonb(),
          COLUMN(suggestion).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(status).Varchar(16).Default(AIReportStatus::kDraft),
          COLUMN(applied_at),
          COLUMN(created_at).Index(),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
