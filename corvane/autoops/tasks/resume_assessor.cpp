/*
 * Turns the length of a task's suspension and the results of the drift checks into advice on how
 * to go on. AssessResume loads the task, counts whole days and, once the exempt days have passed,
 * has CheckEnvDrift and Evaluate choose a course; ResumeInfo then words the outcome for the
 * prompt. The judgement is also stored as a row, but a failed write is only logged and the advice
 * is returned all the same.
 */
#include "corvane/autoops/tasks/resume_assessor.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/schedule.h"
#include "corvane/model/resume_assessment.h"

namespace loom::corvane::autoops {
namespace {

// The keys looked up in the configured checks, in the order the items take in the prompt. A check
// configured under another key is not run.
constexpr std::array kDriftChecks = {"git_diff", "deps", "api_creds", "db_schema", "kb"};
// Both limits are inclusive: 6 days is still short, 7 to 30 is mid, and 31 is long.
constexpr int64_t kLongestShortBreak = 6;
constexpr int64_t kLongestMidBreak = 30;

struct Course {
  const char* recommendation;
  const char* mode;
};
constexpr Course kResume{"resume", ResumeMode::kClean};
constexpr Course kAdjust{"resume_with_adjust", ResumeMode::kAdjusted};
constexpr Course kReplan{"replan", ResumeMode::kReplanned};

struct Evaluation {
  Course course = kResume;
  std::string reason;
  std::string_view level = "short";
  std::vector<DriftItem> drift;
};

// The first rule that matches decides, so length outranks drift: 31 days leads to a new plan even
// when all checks report low.
Evaluation Evaluate(int64_t days, const std::vector<DriftItem>& drift) {
  const std::string_view level = ClassifyDuration(days);
  const auto advise = [&](Course course, std::string reason) {
    return Evaluation{course, std::move(reason), level, drift};
  };
  const auto high = std::ranges::count(drift, std::string(DriftLevel::kHigh), &DriftItem::level);
  const auto mid = std::ranges::count(drift, std::string(DriftLevel::kMid), &DriftItem::level);
  if (days > kLongestMidBreak) {
    return advise(kReplan, fmt::format("中断时长{}天（{}），环境可能发生重大变化，建议重新规划",
                                       days, level));
  }
  if (high > 1) return advise(kReplan, fmt::format("检测到{}项严重环境漂移，建议重新规划", high));
  // One high item or three mid ones suffice. Two mid ones fall through to the rules on length,
  // where 6 days resumes and 7 adjusts.
  if (high > 0 || mid > 2) {
    return advise(kAdjust, fmt::format("检测到{}项严重/{}项中等漂移，建议调整后恢复", high, mid));
  }
  if (days <= kLongestShortBreak) {
    return advise(kResume, fmt::format("中断{}天（{}），环境无显著变化，可直接续接", days, level));
  }
  return advise(kAdjust, fmt::format("中断{}天（{}），建议检查环境后恢复", days, level));
}

std::string ResumeInfo(int64_t days, const Evaluation& evaluation) {
  std::vector<std::string> drift;
  for (const DriftItem& item : evaluation.drift) {
    drift.push_back(fmt::format("  - {}: {} - {}", item.name, item.level, item.note));
  }
  return fmt::format(
      "## 中断恢复上下文\n\n- 中断时长: {}天（{}）\n- 评估结论: {}\n- 环境漂移检查结果:\n{}\n"
      "- 恢复建议: {}（{}）\n\n基于以上上下文请从断点续接执行。",
      days, evaluation.level, evaluation.reason,
      drift.empty() ? "(无漂移检查项)" : Join(drift, "\n"), evaluation.course.recommendation,
      evaluation.reason);
}

}  // namespace

std::string_view ClassifyDuration(int64_t days, bool time_sensitive) {
  constexpr std::array<std::string_view, 4> kLevels = {"short", "mid", "long", "ultra"};
  // Starts at 1 and rises twice at most, so the index stays within kLevels: a time-sensitive break
  // of 31 days reaches 3, "ultra".
  size_t level = time_sensitive ? 1 : 0;
  if (days > kLongestShortBreak) ++level;
  if (days > kLongestMidBreak) ++level;
  return kLevels[level];
}

Result<ResumeAdvice> ResumeAssessor::AssessResume(const Context& ctx, std::string_view project_id,
                                                  std::string_view task_id) const {
  const ProjectRows rows(ctx, db_, project_id);
  const auto task = TRY(rows.Task(task_id).First(), "load suspended task");
  // Whole days, rounded down: 47 hours count as 1. A suspension time in the future is clamped to
  // 0, and a task without one counts as 0 too.
  const int64_t days =
      task.suspended_at ? std::max<int64_t>((db_.Now() - *task.suspended_at) / 24h, 0) : 0;
  // The default Evaluation is a plain resume with no drift items and an empty reason.
  const Evaluation evaluation =
      days < config_.exempt_days ? Evaluation() : Evaluate(days, CheckEnvDrift(project_id));
  ResumeAdvice advice{.mode = evaluation.course.mode, .info = ResumeInfo(days, evaluation)};

  log::WarnIfFailed(
      rows.Create(model::ResumeAssessment{.task_id = task.task_id,
                                          .interrupt_reason = task.interrupt_reason,
                                          .interrupt_days = days,
                                          .duration_level = std::string(evaluation.level),
                                          .drift_checks = json::Encode(evaluation.drift),
                                          .recommendation = evaluation.course.recommendation,
                                          .context_note = advice.info}),
      "resume_assessments 评估记录未落库 ⇒ 本次恢复决策缺一条可审计台账"
      "（恢复本身按人工决策继续执行）",
      {{"project_id", project_id}, {"task_id", task_id}, {"human_decision", ""}});
  return advice;
}

std::vector<DriftItem> ResumeAssessor::CheckEnvDrift(std::string_view project_id) const {
  std::vector<DriftItem> drift;
  for (const char* name : kDriftChecks) {
    const auto check = config_.drift_checks.find(name);
    // A missing check still yields an item, but its low level counts towards neither threshold in
    // Evaluate.
    drift.push_back(check != config_.drift_checks.end()
                        ? check->second(project_id)
                        : DriftItem{name, DriftLevel::kLow, "MVP阶段：未执行真实漂移检测"});
  }
  return drift;
}

}  // namespace loom::corvane::autoops
