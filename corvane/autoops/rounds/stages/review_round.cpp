/*
 * Runs one review and settles its outcome. Begin opens and counts the round before the reviewer is
 * called; then AdoptPlan stores the new schedule, or KeepPlan stores the old one with its failure
 * count raised. The result goes into the round's record, and a failure passes on to
 * RunFailureChain, which degrades the next attempt or hands over to a person. The steps share
 * round.schedule.meta, so their order matters.
 */
#include "corvane/autoops/rounds/stages/review_round.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/rounds/store/guard_pause.h"
#include "corvane/model/auto_ops_round.h"

namespace loom::corvane::autoops {
namespace {

using model::RoundStatus;

constexpr int64_t kFailuresShown = 3;

// Gives a printable text in each case: the newest failures first, a dash if there are none, or a
// note that the query failed. The current round is already recorded as failed when this runs, so
// it can be among them.
std::string RecentFailureNotes(const ProjectRows& rows) {
  const auto notes =
      rows.Of<model::AutoOpsRound>()
          .Where("mode = ? AND status = ?", model::RoundMode::kReview, RoundStatus::kReviewFailed)
          .Order("id DESC")
          .Limit(kFailuresShown)
          .Pluck<std::string>("COALESCE(error_msg, '-')");
  if (!log::WarnIfFailed(notes, "load recent review failures failed",
                         {{"project_id", rows.project_id}})) {
    return "-（查询失败）";
  }
  return notes->empty() ? "-" : Join(*notes, "\n");
}

void OpenFailbackNode(const Round& round, int64_t failures, std::string_view subcode) {
  const auto node = round.services.human_nodes.CreateNode(
      round.rows.ctx,
      {.project_id = round.project_id(),
       .node_type = NodeType::kFailback,
       .title = "review 连续失败需人工重排",
       .description = fmt::format("review（管理者重排）连续失败 {} 次，最近子码：{}。"
                                  "AI 已尝试「低成本模型 + 精简上下文」降级仍无法完成重排，"
                                  "需人工确认项目方向/任务集后授权重排。\n最近失败原因：\n{}",
                                  failures, subcode, RecentFailureNotes(round.rows)),
       .action = "grant_replan",
       .raci = OwnerOrAdminApproves(),
       .autonomy_level = model::AutonomyLevel::kL2,
       .round_id = round.record.id()});
  log::ErrorIfFailed(node, "auto-ops: review 连败升级的人工节点创建失败（仍继续通知 + 兜底暂停）",
                     {{"project_id", round.project_id()}});
  // Creation can fail, or succeed without giving a node. Either way the caller goes on to notify
  // and pause.
  if (!node || !*node) return;
  log::Warn("auto-ops: review 连败已升级人工重排待办（failback 节点）",
            {{"project_id", round.project_id()},
             {"node_id", (*node)->id},
             {"channel", (*node)->channel}});
}

// Does not raise the count itself; KeepPlan has done so. With a limit of 3, counts 1 and 2 switch
// the project to degraded models and 3 halts it. A plan that could not be stored left the count
// alone, so even 0 can arrive here. A limit of zero or less means no halt, only degrading.
Result<void> RunFailureChain(Round& round, std::string_view subcode) {
  const int64_t failures = round.schedule.meta.review_fail_count;
  const int64_t limit = round.services.max_consecutive_failures;
  if (limit <= 0 || failures < limit) {
    round.services.router.SetProjectDegrade(round.project_id(), true);
    log::Warn("auto-ops: review 失败 → 降级重试（低成本模型 + 精简上下文）",
              {{"project_id", round.project_id()},
               {"round_no", round.number},
               {"subcode", subcode},
               {"review_fail_count", failures},
               {"limit", limit}});
    return {};
  }
  OpenFailbackNode(round, failures, subcode);
  round.Notify("review 连续失败",
               fmt::format("review 轮连续失败 {} 次（最近子码：{}），AI 降级重试无效，"
                           "已创建人工重排待办并暂停项目循环，请人工介入",
                           failures, subcode));
  round.GuardPause(fmt::format("review_fail_limit: {}", failures));
  return Errorf("review failed {} times consecutively, project paused", failures);
}

// Gives the failure to store the new plan, if there is one.
std::optional<ReviewFailure> AdoptPlan(Round& round, Schedule plan) {
  // These fields are set on the plan before it is saved, so that the stored schedule knows its
  // round, carries no open request and is one version above the present one.
  plan.meta.last_review_round = round.number;
  plan.meta.review_requested = false;
  plan.version = round.schedule.version + 1;
  const auto saved = round.writer.Save(plan);
  if (!saved) {
    const ReviewFailure failure{"persist_failed", saved.error()};
    log::ErrorIfFailed(saved, "auto-ops: review 成功但调度落库失败，本轮判 review_failed",
                       {{"project_id", round.project_id()}, {"subcode", failure.subcode}});
    return failure;
  }
  // Replaced only after the save succeeded, so a failed save leaves the old schedule in use.
  round.schedule = std::move(plan);
  return std::nullopt;
}

void KeepPlan(Round& round) {
  const log::Fields project = {{"project_id", round.project_id()}};
  ++round.schedule.meta.review_fail_count;
  // With each task finished and no new plan there is nothing to run, so the project goes idle
  // instead.
  if (round.schedule.AllFinished()) {
    round.schedule.meta.free_mode = true;
    log::Warn(
        "auto-ops: review 失败且任务集全完成，转 free 等待（TAD 04「review 仍全完成强制 free」）",
        project);
  }
  log::ErrorIfFailed(round.writer.Save(round.schedule),
                     "auto-ops: review 失败且调度落库同样失败（两个缺口叠加）", project);
}

// Counts the round as a success before its outcome is known, so a review that fails or is stopped
// still uses up its number. Open comes first because it ties round.ctx, which the reviewer is
// given, to the new record.
void Begin(Round& round) {
  round.Open(nullptr);
  round.schedule.meta.last_review_round = round.number;
  SaveLastReviewRound(round.rows, round.number);
  round.record.SaveEnd(RoundResult(), "");
  round.Count(nullptr, RunStatus::kSuccess);
}

}  // namespace

Result<void> RunReviewRound(Round& round) {
  const RoundServices& services = round.services;
  Begin(round);
  const Time started = services.clock.Now();
  auto plan =
      services.reviewer.ExecuteReview(round.ctx, round.project_id(), round.schedule, round.number);
  const Duration elapsed = services.clock.Since(started);

  // Must come before the request flag and the failure count are touched: a stopped review keeps
  // both, so the request is still there for the next start. A plan that was finished before the
  // stop is adopted as usual.
  if (!plan && round.ctx.Done()) {
    round.record.SaveReviewResult(RoundStatus::kReviewFailed, elapsed, plan.error().Message());
    round.SaveSchedule();
    return {};
  }

  // Cleared before KeepPlan saves the schedule, or the old request would be stored again. The
  // former value decides whether the separate request is cleared below, which happens after a
  // failure too.
  const bool requested = std::exchange(round.schedule.meta.review_requested, false);
  if (!plan) KeepPlan(round);
  const std::optional<ReviewFailure> failure =
      plan ? AdoptPlan(round, *std::move(plan)) : plan.error();
  if (requested) ClearReviewRequest(round.rows);
  if (failure) {
    // Recorded before the failure chain runs, since RecentFailureNotes reads these records.
    round.record.SaveReviewResult(RoundStatus::kReviewFailed, elapsed, failure->Message());
    return RunFailureChain(round, failure->subcode);
  }

  round.record.SaveReviewResult(RoundStatus::kDone, elapsed, "");
  ClearReviewDegrade(round.rows, services.router);
  if (services.review_sense) services.review_sense(round.ctx, round.project_id(), round.number);
  return {};
}

}  // namespace loom::corvane::autoops
