/*
 * Describes the table of optimisation reports; the settings and the single suggestions have no
 * table here and are held as JSON.
 */
#include "corvane/model/optimization.h"

namespace loom::corvane::model {

const db::Table<OptimizationReport>& OptimizationReport::Table() {
  // The JSON columns use FillOnSave where other columns use Default: their struct fields start as
  // empty strings, and an empty string is not valid JSON. The filler follows the shape of the
  // field, a list for suggestions and an object for the other two. is_effective has neither a
  // default nor NotNull, so "not judged yet" stays distinct from false.
  static const db::Table<OptimizationReport> table{
      "optimization_reports",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(report_id).Varchar(64).Unique().NotNull(),
          COLUMN(level).Varchar(16).Index().NotNull(),
          COLUMN(trigger_type).Varchar(32).NotNull(),
          COLUMN(target_type).Varchar(16).NotNull(),
          COLUMN(target_id).Varchar(64).Index(),
          COLUMN(target_name).Varchar(128),
          COLUMN(stats_window_start),
          COLUMN(stats_window_end),
          COLUMN(run_count),
          COLUMN(summary),
          COLUMN(suggestions).Jsonb().FillOnSave("[]"),
          COLUMN(optimized_prompt),
          COLUMN(optimized_skills).Jsonb().FillOnSave("{}"),
          COLUMN(optimized_flow).Jsonb().FillOnSave("{}"),
          COLUMN(auto_applied),
          COLUMN(applied_at),
          COLUMN(applied_by).Varchar(64),
          COLUMN(optimization_cost).Decimal(10, 6).Default(0),
          COLUMN(duration_ms).Default(0),
          COLUMN(feedback),
          COLUMN(is_effective),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
