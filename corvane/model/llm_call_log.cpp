/*
 * Maps the log of model calls to its table and fills in a reason for calls that name no project.
 * The attribution columns default to empty strings, so "unknown" is stored as "" and queries must
 * compare with that.
 */
#include "corvane/model/llm_call_log.h"

namespace loom::corvane::model {

const db::Table<LLMCallLog>& LLMCallLog::Table() {
  // `cost` keeps six decimals because a single call can cost a tiny fraction of a yuan: 0.00042
  // would shrink to 0.0004 with four.
  static const db::Table<LLMCallLog> table{
      "llm_call_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(provider).Varchar(32).Index().NotNull(),
          COLUMN(model).Varchar(64).Index(),
          COLUMN(task_type).Varchar(32).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(session_id).Varchar(64).Index(),
          COLUMN(company_id).Varchar(64).Index().Default(""),
          COLUMN(project_id).Varchar(64).Index().Default(""),
          COLUMN(attribution_source).Varchar(32).Default(""),
          COLUMN(missing_reason).Varchar(32).Default(""),
          COLUMN(prompt_tokens).Default(0),
          COLUMN(completion_tokens).Default(0),
          COLUMN(reasoning_tokens).Default(0),
          COLUMN(duration_ms).Default(0),
          COLUMN(cost).Decimal(12, 6).Default(0),
          COLUMN(status).Varchar(32).Index().NotNull(),
          COLUMN(error).OmitEmpty(),
          COLUMN(estimated).Default(false),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

void LLMCallLog::BeforeCreate() {
  // Both must be empty. A call with a project keeps its empty reason, and a reason that the caller
  // gave is not overwritten. This has to run before the row is written, or the reason is not
  // stored.
  if (project_id.empty() && missing_reason.empty()) missing_reason = "undeclared";
}

}  // namespace loom::corvane::model
