/*
 * Turns an agent's latest success rate and violation count into a stored trust score, a trust
 * level and a suggested autonomy level. The profile is found or created, the score moves on from
 * its stored value, and the band it lands in gives both levels. The profile is updated first, and
 * the audit entry follows only when score or level changed.
 */
#include "corvane/autoops/governance/human/trust_score.h"

#include <algorithm>
#include <array>

#include "base/log/log.h"
#include "corvane/model/autonomy_level.h"
#include "corvane/model/trust.h"

namespace loom::corvane::autoops {
namespace {

using model::AgentTrustProfile;

constexpr double kGoodRate = 0.8;
constexpr double kPoorRate = 0.5;
constexpr int64_t kGoodRateReward = 2;
constexpr int64_t kPoorRatePenalty = 3;
constexpr int64_t kViolationPenalty = 5;
constexpr int64_t kMaxScore = 100;

struct Band {
  int64_t min_score;
  const char* trust_level;
  const char* autonomy;
};

// Ordered from the highest floor down, as the first band whose floor the score reaches is taken.
// The last floor must stay 0, the lowest score NextScore returns, so that the search in
// UpdateTrustScore finds a band to dereference.
constexpr std::array kBands = {
    Band{80, model::TrustLevel::kAutonomous, model::AutonomyLevel::kL0},
    Band{50, model::TrustLevel::kExecute, model::AutonomyLevel::kL1},
    Band{20, model::TrustLevel::kDraft, model::AutonomyLevel::kL2},
    Band{0, model::TrustLevel::kNone, model::AutonomyLevel::kL3},
};

// Rates from 0.5 up to but not including 0.8 leave the score alone, while violations count at
// every rate. The clamp comes last: from 2, a rate of 0.4 with one violation gives 2 - 3 - 5 = -6,
// stored as 0.
int64_t NextScore(int64_t score, const TrustStats& stats) {
  if (stats.success_rate >= kGoodRate) score += kGoodRateReward;
  if (stats.success_rate < kPoorRate) score -= kPoorRatePenalty;
  return std::clamp<int64_t>(score - kViolationPenalty * stats.violation_count, 0, kMaxScore);
}

Result<AgentTrustProfile> ProfileOf(const Context& ctx, const db::Database& db,
                                    std::string_view project_id, const std::string& agent_id) {
  const auto row = db.From<AgentTrustProfile>(ctx).Where("project_id = ? AND agent_id = ?",
                                                         project_id, agent_id);
  if (auto found = TRY(row.FirstOrNone(), "查询信任档案失败")) return *found;
  AgentTrustProfile profile{.project_id = std::string(project_id),
                            .agent_id = agent_id,
                            .trust_level = model::TrustLevel::kNone};
  TRY(row.FirstOrCreate(profile), "创建信任档案失败");
  return profile;
}

}  // namespace

Result<TrustScore> UpdateTrustScore(const Context& ctx, const db::Database& db,
                                    std::string_view project_id, const TrustStats& stats) {
  const AgentTrustProfile old = TRY(ProfileOf(ctx, db, project_id, stats.agent_id));
  const int64_t score = NextScore(old.score, stats);
  const Band& band = *std::ranges::find_if(kBands, [&](Band b) { return score >= b.min_score; });
  TRY(db.From<AgentTrustProfile>(ctx).WhereID(old.id).Update(
          {{"score", score}, {"trust_level", band.trust_level}}),
      "更新信任档案失败");

  // The level is compared as well, so that replacing a stored level that did not match its score
  // is audited too.
  if (score != old.score || old.trust_level != band.trust_level) {
    model::TrustAuditLog entry{
        .project_id = old.project_id,
        .agent_id = old.agent_id,
        .change_type = model::TrustChange::kScoreChange,
        .old_score = old.score,
        .new_score = score,
        .old_level = old.trust_level,
        .new_level = band.trust_level,
        .reason = fmt::format("轮次统计: success_rate={:.0f}%, violations={}",
                              stats.success_rate * 100, stats.violation_count),
    };
    // A failed audit write is only logged, as the new score is already stored.
    log::WarnIfFailed(db.Create(ctx, entry), "写入信任审计日志失败");
  }
  return TrustScore{score, band.autonomy};
}

}  // namespace loom::corvane::autoops
