/*
 * Applies acceptance rejections by people to tasks that already count as finished. One query finds
 * the pairs of rejection and task; each task is then either reopened as pending or, if its status
 * is an immutable terminal one, kept and listed in the log. Nothing marks a rejection as replayed:
 * the comparison of its time with the task's finish keeps it from counting again.
 */
#include "corvane/autoops/rounds/store/rejection_replay.h"

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/model/acceptance.h"

namespace loom::corvane::autoops {
namespace {

struct Rejection {
  std::string task_id;
  std::string accept_id;
  std::string status;  // The task's.
};
JSON_FIELDS(Rejection, task_id, accept_id, status);

// A task finished at 9:00 and rejected at 10:00 matches. Once it is reopened and finished again at
// 11:00, the same rejection is older than the finish and no longer matches.
constexpr std::string_view kRejectionsOfFinishedTasks = R"(
    SELECT r.task_id, r.accept_id, t.status
    FROM acceptance_records r
    JOIN auto_ops_tasks t ON t.project_id = r.project_id AND t.task_id = r.task_id
    WHERE r.project_id = ? AND r.human_status = ? AND r.resolved_at IS NOT NULL
      AND t.finished AND t.deleted_at IS NULL
      AND (t.finished_at IS NULL OR r.resolved_at >= t.finished_at))";

void Reopen(const ProjectRows& rows, const Rejection& rejection) {
  // The conditions are repeated here because the task may have changed since the scan. They also
  // make a second rejection of the same task match no row, so redo_count grows by one only.
  // COALESCE is needed because NULL NOT IN (...) is not true in SQL.
  const auto reopened = rows.Task(rejection.task_id)
                            .Where("finished AND COALESCE(status, '') NOT IN ?",
                                   model::kImmutableTerminalTaskStatuses)
                            .Update({{"finished_at", std::nullopt},
                                     {"finished", false},
                                     {"status", model::TaskStatus::kPending},
                                     {"redo_count", db::Expr("redo_count + 1")}});
  const log::Fields fields = {{"project_id", rows.project_id},
                              {"task_id", rejection.task_id},
                              {"accept_id", rejection.accept_id}};
  if (!log::WarnIfFailed(reopened, "replay human acceptance rejection failed", fields)) return;
  if (*reopened == 0) {
    log::Warn("human acceptance rejection not replayed: the task has changed meanwhile", fields);
  } else {
    log::Info("human acceptance rejection replayed: task reopened for rework", fields);
  }
}

}  // namespace

void ReplayHumanRejections(const ProjectRows& rows) {
  const auto rejections = rows.db.Scan<Rejection>(
      rows.ctx, kRejectionsOfFinishedTasks, rows.project_id, model::HumanReviewStatus::kRejected);
  if (!log::WarnIfFailed(rejections, "scan human-rejected acceptance records failed",
                         {{"project_id", rows.project_id}})) {
    return;
  }
  std::vector<std::string> kept;
  for (const Rejection& rejection : *rejections) {
    if (IsOneOf(rejection.status, model::kImmutableTerminalTaskStatuses)) {
      kept.push_back(rejection.task_id + "=" + rejection.status);
    } else {
      Reopen(rows, rejection);
    }
  }
  if (kept.empty()) return;
  // The query sets no order, so sorting keeps the log entry the same from round to round.
  std::ranges::sort(kept);
  log::Info("auto-ops: 轮前重放按终态保护保留了结论型终态（人工驳回未解档，ISSUE-W4-75 面 F-41）",
            {{"project_id", rows.project_id},
             {"kept_terminals", kept},
             {"count", kept.size()},
             {"refused_status", model::TaskStatus::kPending}});
}

}  // namespace loom::corvane::autoops
