/*
 * Maps the report settings and the generated reports to their database tables. Each Table() builds
 * its description on the first call and then returns the same object, so a caller may keep the
 * reference for as long as the program runs. The two tables share project_id as their link, but no
 * foreign key is declared here.
 */
#include "corvane/model/report.h"

namespace loom::corvane::model {

// The unique project_id allows one row of settings per project, so changed settings belong in an
// update of that row.
const db::Table<ReportConfig>& ReportConfig::Table() {
  static const db::Table<ReportConfig> table{
      "report_configs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Unique().NotNull(),
          COLUMN(daily_enabled).Default(true),
          COLUMN(weekly_enabled).Default(true),
          COLUMN(monthly_enabled).Default(true),
          COLUMN(enabled).Default(true),
          COLUMN(cron_expr).Varchar(64),
          COLUMN(recipients).Jsonb().Default("[]"),
          COLUMN(push_channels).Jsonb().Default("[]"),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<ReportRecord>& ReportRecord::Table() {
  // Here project_id is indexed without being unique, because a project gathers many reports. The
  // longest push status, "pending_review", has 14 characters and fits the 16 allowed; a longer new
  // status needs a wider column.
  static const db::Table<ReportRecord> table{
      "report_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(report_type).Varchar(16).Index().NotNull(),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(summary),
          COLUMN(content),
          COLUMN(status).Varchar(16).Default("generated"),
          COLUMN(push_status).Varchar(16).Default(ReportPushStatus::kPending),
          COLUMN(error_msg),
          COLUMN(generated_at),
          COLUMN(sent_at),
          COLUMN(period_start),
          COLUMN(period_end),
          COLUMN(created_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
