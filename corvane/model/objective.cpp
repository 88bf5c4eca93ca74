/*
 * Maps an objective to its database row through one constant table description, built on first
 * use.
 */
#include "corvane/model/objective.h"

namespace loom::corvane::model {

const db::Table<Objective>& Objective::Table() {
  // These defaults are not the struct's own: a freshly constructed Objective holds 0 for
  // escalation_threshold and empty strings for the JSON fields, where the columns name 0.8, [] and
  // {}.
  static const db::Table<Objective> table{
      "objectives",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(parent_id),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(description),
          COLUMN(kr).Jsonb().Default("[]"),
          COLUMN(tasks).Jsonb().Default("[]"),
          COLUMN(weights).Jsonb().Default("{}"),
          COLUMN(escalation_threshold).Decimal(4, 2).Default(0.8),
          COLUMN(status).Varchar(16).Default("active"),
          COLUMN(progress).Decimal(5, 2).Default(0),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
