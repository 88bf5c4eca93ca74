#pragma once

#include <cstdint>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// One use of a skill by a role.
struct SkillUsageLog {
  uint64_t id = 0;
  std::string project_id;
  std::string skill_id;
  std::string role_id;
  std::string task_id;
  uint64_t round_id = 0;
  bool success = false;
  Time created_at;

  static const db::Table<SkillUsageLog>& Table();
};

// The degrees of mastery, in rising order.
struct SkillLevel {
  static constexpr auto kLearning = "learning";
  static constexpr auto kPracticing = "practicing";
  static constexpr auto kProficient = "proficient";
  static constexpr auto kExpert = "expert";
  static constexpr auto kMaster = "master";
};

// How well a role masters a skill, computed from its uses.
struct SkillMaturity {
  uint64_t id = 0;
  std::string project_id;
  std::string skill_id;
  std::string role_id;
  int64_t success_count = 0;
  int64_t total_count = 0;
  std::string level;  // A SkillLevel.
  Time updated_at;

  static const db::Table<SkillMaturity>& Table();
};

}  // namespace loom::corvane::model
