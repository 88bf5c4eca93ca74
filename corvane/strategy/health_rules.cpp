/*
 * Scores a project from its milestone counts and the plan's age alone. The score starts at 100,
 * each finding takes points off, and the overall word is chosen last, from the final score.
 */
#include "corvane/strategy/health_rules.h"

namespace loom::corvane::strategy {
namespace {

constexpr int64_t kFullScore = 100;
constexpr int64_t kHealthyScore = 80;
constexpr int64_t kWarningScore = 50;

// Scaled by the overdue share: 3 of 10 cost 12 points.
constexpr double kAllOverduePenalty = 40;
constexpr int64_t kSlowPenalty = 20;
constexpr int64_t kStalledPenalty = 10;

// A project is slow when it has not completed this share after this time.
constexpr double kExpectedShare = 0.3;
// Exactly 30 days is not yet late, as the comparison is strict.
constexpr auto kExpectedAfter = std::chrono::days(30);

const char* Overall(int64_t score) {
  if (score >= kHealthyScore) return "healthy";
  return score >= kWarningScore ? "warning" : "critical";
}

}  // namespace

HealthRating RateByRules(const MilestoneProgress& milestones, Duration plan_age) {
  HealthRating rating{.score = kFullScore, .on_track = true};
  const auto deduct = [&](int64_t points, std::string finding) {
    rating.score -= points;
    if (!rating.findings) rating.findings.emplace();
    rating.findings->push_back(std::move(finding));
  };
  const auto share = [&](int64_t count) {
    return static_cast<double>(count) / static_cast<double>(milestones.total);
  };

  // Also keeps `share` from dividing by zero. The deduction of 50 leaves the lowest score that is
  // still a warning.
  if (milestones.total == 0) {
    deduct(kFullScore - kWarningScore, "尚未设置里程碑");
    rating.on_track = false;
  } else {
    if (milestones.overdue > 0) {
      // The cast drops the fraction, so 1 of 3 costs 13.
      deduct(static_cast<int64_t>(share(milestones.overdue) * kAllOverduePenalty),
             fmt::format("有 {} 个里程碑已过期", milestones.overdue));
      rating.on_track = false;
    }
    if (share(milestones.completed) < kExpectedShare && plan_age > kExpectedAfter) {
      deduct(kSlowPenalty, "项目进度偏慢，里程碑完成率不足30%");
      rating.on_track = false;
    }
    // This finding alone leaves the project on track.
    if (milestones.in_progress == 0 && milestones.completed < milestones.total) {
      deduct(kStalledPenalty, "没有正在进行的里程碑，项目可能停滞");
    }
  }
  // Must come before Overall, which reads the score.
  rating.score = std::max<int64_t>(rating.score, 0);
  rating.overall = Overall(rating.score);
  rating.suggestions = std::vector<std::string>{"定期检查里程碑进展", "关注市场变化，及时调整策略",
                                                "保持团队沟通，确保目标对齐"};
  return rating;
}

}  // namespace loom::corvane::strategy
