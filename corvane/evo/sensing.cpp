/*
 * Compares a project's metrics with the upgrade rules of its current stage and rates how close it
 * is to leaving. JudgeStage does the rating without touching storage, so the storing and the
 * read-only path share it. SenseStage measures once, then reads the stage, judges and stores, and
 * starts again from the stage if a transition got in between. The decision trace follows a stored
 * judgement, and its failure is merely logged.
 */
#include "corvane/evo/sensing.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/evo/audit_trail.h"
#include "corvane/evo/stage_state.h"
#include "corvane/evo/stages.h"

namespace loom::corvane::evo {
namespace {

using model::EvidenceItem;
using model::StageMaturity;

constexpr std::array kMinDataSourceMetrics = {Metric::kCompletedTasks, Metric::kRevenue};
constexpr double kReachedRate = 0.6;
constexpr double kApproachingRate = 0.4;
constexpr int kMaxAttempts = 3;

// A high hit rate is not enough for "reached": both essential metrics must be hits as well. With 3
// of 4 hits (75%) but one essential metric missed, the result is "approaching"; 1 of 4 (25%) is
// "not reached".
const char* MaturityOf(double hit_rate, const std::vector<EvidenceItem>& evidence) {
  const auto essential_hits = std::ranges::count_if(evidence, [](const EvidenceItem& item) {
    return item.hit && IsOneOf(item.metric, kMinDataSourceMetrics);
  });
  if (hit_rate >= kReachedRate && essential_hits == std::ssize(kMinDataSourceMetrics)) {
    return StageMaturity::kReached;
  }
  return hit_rate >= kApproachingRate ? StageMaturity::kApproaching : StageMaturity::kNotReached;
}

Result<SenseResult> Persist(const Project& project, SenseResult sense) {
  const model::OrgStageState state{sense.current_stage, sense.maturity, sense.reason,
                                   sense.evidence, project.db.Now()};
  // Passes the judged stage as the one still expected, so a judgement of an old stage is refused
  // once the project has moved on.
  TRY(SetProjectStage(project, state, sense.current_stage), "persist stage sense");
  return sense;
}

Result<SenseResult> JudgeAndPersistStage(const Project& project, const config::RowRoom& rows,
                                         const Metrics& metrics) {
  // Read anew on each attempt, so that a retry judges the stage the project has moved to.
  const std::string stage_id = TRY(GetProjectStage(project)).stage_id;
  const auto stage = GetStage(project, stage_id);
  if (!stage) {
    // An absent definition is stored as "not reached" with its reason, and leaves no trace, since
    // no rules were applied.
    return Persist(project, {stage_id, StageMaturity::kNotReached, {}, "阶段定义缺失，跳过判定"});
  }
  const Thresholds rules = TRY(UpgradeRules(*stage));
  // Storing comes before the trace: an attempt refused as stale returns here and records nothing.
  SenseResult sense = TRY(Persist(project, JudgeStage(stage_id, rules, metrics)));
  const Json input(metrics);
  const Json evidence(sense.evidence);
  const uint64_t bytes = input.Encode().size() + evidence.Encode().size();
  log::WarnIfFailed(
      rows.Keep(project.ctx, project.project_id, bytes,
                [&] { return RecordDecisionTrace(project, "org_stage", input, evidence); }),
      "evo: org_stage 决策依据链落库失败（感知结论已写回，审计腿缺失）",
      {{"project_id", project.project_id}});
  return sense;
}

}  // namespace

SenseResult JudgeStage(std::string stage_id, const Thresholds& rules, const Metrics& metrics) {
  SenseResult sense{.current_stage = std::move(stage_id)};
  for (const auto& [metric, threshold] : rules) {
    const std::optional<double> value = Measured(metrics, metric);
    sense.evidence.push_back({.metric = metric,
                              .value = value.value_or(0),
                              .threshold = threshold,
                              .hit = value && *value >= threshold,
                              .available = value.has_value()});
  }
  const auto hits = std::ranges::count_if(sense.evidence, &EvidenceItem::hit);
  const auto available = std::ranges::count_if(sense.evidence, &EvidenceItem::available);
  // Divides by the measured metrics, not by the rules: 3 hits with a fourth metric unmeasured make
  // 100%. With none measured the rate is 0, which avoids 0/0.
  const double rate =
      available == 0 ? 0 : static_cast<double>(hits) / static_cast<double>(available);
  sense.maturity = MaturityOf(rate, sense.evidence);
  sense.reason = fmt::format("规则基线判定：{}/{} 项指标命中（命中率 {:.0f}%），成熟度 {}", hits,
                             available, rate * 100, sense.maturity);
  return sense;
}

Result<SenseResult> SenseStage(const Project& project, const config::RowRoom& rows) {
  const Metrics metrics = CollectMetrics(project);
  for (int attempt = 1;; ++attempt) {
    auto sense = JudgeAndPersistStage(project, rows, metrics);
    // Retries after a stale stage alone; success and other errors return at once. The third
    // refusal in a row gives up with a wrapped error.
    if (sense || !sense.error().Is(kErrStageStaleExpectation)) return sense;
    if (attempt == kMaxAttempts) {
      return sense.error().Wrap("阶段感知写回连续 {} 轮被同键冲突拒绝，放弃本轮（不改写任何状态）",
                                kMaxAttempts);
    }
  }
}

Result<SenseResult> SenseStageReadOnly(const Project& project, const Metrics& metrics) {
  const std::string stage_id = TRY(GetProjectStage(project)).stage_id;
  // With nothing to store, an absent definition is an error here, where SenseStage would record
  // "not reached".
  const model::OrgStage stage = TRY_OR(
      GetStage(project, stage_id),
      Errorf("阶段定义缺失（stage_id={}），无法完成只读判定：请检查 org_stages 种子", stage_id));
  return JudgeStage(stage_id, TRY(UpgradeRules(stage)), metrics);
}

}  // namespace loom::corvane::evo
