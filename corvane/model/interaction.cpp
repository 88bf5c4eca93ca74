/*
 * Maps interactions with a model, and the feedback on them, onto two tables. A log row records the
 * prompt, output, tokens and cost of an interaction, and a feedback row points back to one through
 * interaction_id. Both tables carry project_id, task_id and feedback_type, so either can be
 * searched without the other.
 */
#include "corvane/model/interaction.h"

namespace loom::corvane::model {

// cost keeps six decimals, enough for 0.000125, but leaves only four digits before the point, so
// 10000 doesn't fit. feedback_type may stay unset here, and project_id is Hidden, unlike in the
// feedback table.
const db::Table<InteractionLog>& InteractionLog::Table() {
  static const db::Table<InteractionLog> table{
      "interaction_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(session_id).Varchar(64).Index().NotNull(),
          COLUMN(project_id).Varchar(64).Index().Hidden(),
          COLUMN(interaction_type).Varchar(32).Index().NotNull(),
          COLUMN(agent_role).Varchar(64),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(prompt),
          COLUMN(output),
          COLUMN(model_used).Varchar(64),
          COLUMN(tokens_input).Default(0),
          COLUMN(tokens_output).Default(0),
          COLUMN(cost).Decimal(10, 6).Default(0),
          COLUMN(tool_calls).Jsonb(),
          COLUMN(feedback_type).Varchar(32).Index(),
          COLUMN(feedback_note),
          COLUMN(duration).Default(0),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// interaction_id is not unique, so an interaction can gather several records. feedback_type is
// NotNull here, and source falls back to "user".
const db::Table<FeedbackRecord>& FeedbackRecord::Table() {
  static const db::Table<FeedbackRecord> table{
      "feedback_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(interaction_id).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(feedback_type).Varchar(32).Index().NotNull(),
          COLUMN(diff),
          COLUMN(original_output),
          COLUMN(best_output),
          COLUMN(implicit_metric).Varchar(64),
          COLUMN(implicit_value).Default(0),
          COLUMN(source).Varchar(32).Default("user"),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
