/*
 * Describes the tables for a project's audit reports and for its risk register; the two share
 * nothing but the project id.
 */
#include "corvane/model/audit.h"

namespace loom::corvane::model {

// The defaults "audit" and "draft" are plain literals with no named constants behind them, so code
// that compares these columns must use the same spelling.
const db::Table<AuditReport>& AuditReport::Table() {
  static const db::Table<AuditReport> table{
      "audit_reports",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index("idx_ar_project_type").NotNull(),
          COLUMN(type).Varchar(16).Index().Default("audit"),
          COLUMN(title).Varchar(255),
          COLUMN(content).Jsonb(),
          COLUMN(findings).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(status).Varchar(16).Default("draft"),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

// The table is called risk_registry, unlike the struct. Probability and impact keep two decimals
// and at most 999.99: a probability of 0.125 cannot be stored exactly and loses its third decimal.
const db::Table<RiskItem>& RiskItem::Table() {
  static const db::Table<RiskItem> table{
      "risk_registry",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(description),
          COLUMN(probability).Decimal(5, 2).Default(0),
          COLUMN(impact).Decimal(5, 2).Default(0),
          COLUMN(mitigation),
          COLUMN(owner).Varchar(64),
          COLUMN(status).Varchar(16).Index().Default(RiskStatus::kOpen),
          COLUMN(updated_at),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
