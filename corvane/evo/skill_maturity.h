// How well each role masters each skill, by the outcomes of its uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/evo/project.h"
#include "corvane/model/skill_maturity.h"

namespace loom::corvane::evo {

struct SkillUsage {
  std::string role_id;
  std::string task_id;
  uint64_t round_id = 0;
  Names skill_ids;
  bool success = false;
};

// A model::SkillLevel.
std::string_view SkillLevelOf(int64_t successes, int64_t uses);

// Logs one use of each skill; empty ids are skipped.
Result<void> RecordSkillUsage(const Project& project, const SkillUsage& usage);
// From the project's whole log. Calls for one project must not overlap.
Result<void> RecomputeMaturity(const Project& project);
// By skill, then by role.
Result<std::vector<model::SkillMaturity>> ListSkillMaturity(const Project& project);

}  // namespace loom::corvane::evo
