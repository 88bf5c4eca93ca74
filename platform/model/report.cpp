/*
 * Declares the storage of what engines report, billing and governance, and of the prompts kept for
 * audit. The two kinds of report carry a unique reference that keeps a repeated one from adding a
 * second row; audit logs have none.
 */
#include "platform/model/report.h"

namespace loom::platform::model {

// A second row with the same report_id is refused by the unique index. Cost needs its four
// decimals: 1500 tokens at 2 yuan per million come to 0.0030, which two decimals would turn into
// 0.00.
const db::Table<TokenBillingReport>& TokenBillingReport::Table() {
  static const db::Table<TokenBillingReport> table{
      "token_billing_reports",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).NotNull().Index(),
          COLUMN(instance_id).NotNull().Index(),
          COLUMN(report_id).Varchar(64).NotNull().Unique(),
          COLUMN(report_from),
          COLUMN(report_to),
          COLUMN(input_tokens).Default(0),
          COLUMN(output_tokens).Default(0),
          COLUMN(cache_read_tokens).Default(0),
          COLUMN(cost).Decimal(12, 4).Default(0),
          COLUMN(unit_price_snapshot),
          COLUMN(status).Varchar(16).Default(ReportStatus::kSettled),
          COLUMN(tx_id).Index(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// The migration clears rows that repeat a report_ref, keeping the lowest id, and leaves those with
// an empty ref alone.
const db::Table<GovernanceAuditReport>& GovernanceAuditReport::Table() {
  static const db::Table<GovernanceAuditReport> table{
      "governance_audit_reports",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).NotNull().Index(),
          COLUMN(instance_id).NotNull().Index(),
          COLUMN(report_type).Varchar(32).NotNull().Index(),
          COLUMN(report_ref).Varchar(64).Unique(),
          COLUMN(title).Varchar(256),
          COLUMN(severity).Varchar(16).Default(Severity::kInfo),
          COLUMN(summary),
          COLUMN(findings_json),
          COLUMN(raw_json),
          COLUMN(reported_at).Index(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// Only the user and the content are required. Content has no declared width, unlike the labels
// around it, since prompts vary widely in length.
const db::Table<PromptAuditLog>& PromptAuditLog::Table() {
  static const db::Table<PromptAuditLog> table{
      "prompt_audit_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(user_id).NotNull().Index(),
          COLUMN(company_id).Index(),
          COLUMN(project_id).Index(),
          COLUMN(agent_id).Varchar(64).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(model).Varchar(64).Index(),
          COLUMN(role).Varchar(16),
          COLUMN(content).NotNull(),
          COLUMN(tokens).Default(0),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::platform::model
