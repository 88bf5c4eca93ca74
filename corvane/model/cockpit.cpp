#include "corvane/model/cockpit.h"

namespace loom::corvane::model {

const db::Table<DashboardCard>& DashboardCard::Table() {
  static const db::Table<DashboardCard> table{
      "dashboard_cards",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Index().NotNull(),
          COLUMN(title).Varchar(128).NotNull(),
          COLUMN(type).Varchar(16).Default("default"),
          COLUMN(chart_key).Varchar(64),
          COLUMN(sql_text),
          COLUMN(html_option),
          COLUMN(refresh_interval).Default(0),
          COLUMN(position).Default(0),
          COLUMN(created_by).Varchar(64),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<CockpitAlert>& CockpitAlert::Table() {
  static const db::Table<CockpitAlert> table{
      "cockpit_alerts",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(metric).Varchar(32).Index().NotNull(),
          COLUMN(severity).Varchar(16).Default(AlertSeverity::kWarn),
          COLUMN(message),
          COLUMN(detail).Jsonb().Default("{}"),
          COLUMN(status).Varchar(16).Index().Default(CockpitAlertStatus::kActive),
          COLUMN(created_at),
          COLUMN(resolved_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
