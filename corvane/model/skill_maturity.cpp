/*
 * Stores single uses of skills and the mastery summed up from them. The tables share project_id,
 * skill_id and role_id, by which uses can be matched to their summary.
 */
#include "corvane/model/skill_maturity.h"

namespace loom::corvane::model {

const db::Table<SkillUsageLog>& SkillUsageLog::Table() {
  static const db::Table<SkillUsageLog> table{
      "skill_usage_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(skill_id).Varchar(64).Index().NotNull(),
          COLUMN(role_id).Varchar(64).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(round_id).Index(),
          COLUMN(success).Default(false),
          COLUMN(created_at),
      },
  };
  return table;
}

const db::Table<SkillMaturity>& SkillMaturity::Table() {
  // The three ids are indexed separately and not as a unique set, so a writer should look for an
  // existing row before adding one. The level is stored beside the counts and does not follow them
  // by itself. A new row has a total_count of 0, which a success rate must not divide by; 18
  // successes in 20 uses give 90 percent.
  static const db::Table<SkillMaturity> table{
      "skill_maturity",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(skill_id).Varchar(64).Index().NotNull(),
          COLUMN(role_id).Varchar(64).Index(),
          COLUMN(success_count).Default(0),
          COLUMN(total_count).Default(0),
          COLUMN(level).Varchar(16).Default(SkillLevel::kLearning),
          COLUMN(updated_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
