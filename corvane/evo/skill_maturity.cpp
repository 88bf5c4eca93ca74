/*
 * Logs the use of skills and derives a maturity level for each pair of skill and role.
 * RecordSkillUsage merely appends to the log; the stored levels change when RecomputeMaturity
 * tallies that log and rates it with SkillLevelOf.
 */
#include "corvane/evo/skill_maturity.h"

#include <array>

namespace loom::corvane::evo {
namespace {

using model::SkillLevel;
using model::SkillMaturity;

// Both figures are minimums, and a level requires the two together.
struct LevelBar {
  std::string_view level;
  int64_t uses;
  int64_t success_percent;
};

// Highest first.
constexpr auto kBars = std::to_array<LevelBar>({{SkillLevel::kMaster, 200, 95},
                                                {SkillLevel::kExpert, 50, 85},
                                                {SkillLevel::kProficient, 10, 70},
                                                {SkillLevel::kPracticing, 3, 0}});

Result<void> StoreMaturity(const Project& project, const SkillMaturity& maturity) {
  const int64_t updated =
      TRY(project.Of<SkillMaturity>()
              .Where("skill_id = ? AND role_id = ?", maturity.skill_id, maturity.role_id)
              .UpdateFrom(maturity, {"success_count", "total_count", "level"}));
  // No updated row means that the pair is new, so it is created.
  if (updated > 0) return {};
  return project.Create(maturity);
}

}  // namespace

std::string_view SkillLevelOf(int64_t successes, int64_t uses) {
  for (const LevelBar& bar : kBars) {
    // Multiplying keeps the comparison in whole numbers: 189 of 200 gives 18900 against 19000 for
    // 95%, then passes the next bar with 17000. A level can fall again: 7 of 10 is proficient, 7
    // of 11 practicing.
    if (uses >= bar.uses && successes * 100 >= uses * bar.success_percent) return bar.level;
  }
  return SkillLevel::kLearning;
}

Result<void> RecordSkillUsage(const Project& project, const SkillUsage& usage) {
  const Time now = project.db.Now();
  std::vector<model::SkillUsageLog> entries;
  // A skill listed twice gives two entries and counts as two uses; empty ids are skipped.
  for (const std::string& skill_id : usage.skill_ids) {
    if (skill_id.empty()) continue;
    entries.push_back({.project_id = project.project_id,
                       .skill_id = skill_id,
                       .role_id = usage.role_id,
                       .task_id = usage.task_id,
                       .round_id = usage.round_id,
                       .success = usage.success,
                       .created_at = now});
  }
  if (entries.empty()) return {};
  return project.db.CreateAll(project.ctx, entries);
}

Result<void> RecomputeMaturity(const Project& project) {
  // Counts the whole log afresh instead of adding to stored totals, so a repeated run does not
  // count a use twice. The query leaves `level` unset, hence the loop.
  auto tallies = TRY(project.Of<model::SkillUsageLog>()
                         .Select("skill_id, role_id, COUNT(*) AS total_count, "
                                 "COUNT(*) FILTER (WHERE success) AS success_count")
                         .Group("skill_id, role_id")
                         .Scan<SkillMaturity>());
  for (SkillMaturity& maturity : tallies) {
    maturity.level = SkillLevelOf(maturity.success_count, maturity.total_count);
    TRY(StoreMaturity(project, maturity));
  }
  return {};
}

Result<std::vector<SkillMaturity>> ListSkillMaturity(const Project& project) {
  return project.Of<SkillMaturity>().Order("skill_id, role_id").Find();
}

}  // namespace loom::corvane::evo
