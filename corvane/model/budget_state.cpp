#include "corvane/model/budget_state.h"

namespace loom::corvane::model {

const db::Table<BudgetState>& BudgetState::Table() {
  static const db::Table<BudgetState> table{
      "budget_states",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Unique().NotNull(),
          COLUMN(total_budget).Decimal(14, 2).Default(0),
          COLUMN(total_used).Decimal(14, 2).Default(0),
          COLUMN(ai_budget).Decimal(14, 2).Default(0),
          COLUMN(ai_used).Decimal(14, 4).Default(0),
          COLUMN(categ_used).Jsonb().Default("{}"),
          COLUMN(warn_percent).Decimal(5, 2).Default(80),
          COLUMN(warned).Default(false),
          COLUMN(meltdown).Default(false),
          COLUMN(ai_meltdown).Default(false),
          COLUMN(total_meltdown).Default(false),
          COLUMN(degrade_mode).Default(false),
          COLUMN(terminated).Default(false),
          COLUMN(paused_at),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
