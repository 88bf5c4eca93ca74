/*
 * Stores and lifts the guard pause of a project, and writes the status of a halted one. The pause
 * is a flag with a reason in the project's AutoOpsMeta row. The reason is also input: when it
 * names a task that reached the reject limit, lifting the pause resets the reject count of that
 * task. Lifting has two phases, first the flag and then the causes, and only the call that really
 * cleared the flag goes on to the second. Ending the degrade mode is shared with successful
 * reviews and defers to the budget.
 */
#include "corvane/autoops/rounds/store/guard_pause.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/model/auto_ops_meta.h"
#include "corvane/model/budget_state.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kMaxReasonChars = 80;
constexpr std::string_view kRejectLimitKey = "acceptance_reject_limit";

// Logs an error and hands it back unchanged, so that it can be logged and returned in one
// expression.
Error Logged(const ProjectRows& rows, Error error) {
  log::Error(error.text(), {{"project_id", rows.project_id}});
  return error;
}

std::string GuardPauseReason(const ProjectRows& rows) {
  // An aggregate yields one row even if the project has no meta row, where a plain select would
  // yield none. A failed read becomes an empty reason, so it does not keep a person from lifting
  // the pause.
  const auto reason =
      rows.Of<model::AutoOpsMeta>().Aggregate<std::string>("MAX(guard_pause_reason)");
  log::WarnIfFailed(reason,
                    "auto-ops: 读取 guard_pause_reason 失败，本次按「原因缺失」处置"
                    "（恢复链将走未知原因分支，不定向复位验收计数，ISSUE-W4-62）",
                    {{"project_id", rows.project_id}});
  return reason.value_or("");
}

Result<void> ResetRejectCount(const ProjectRows& rows, std::string_view reason) {
  if (reason.empty()) {
    log::Warn(
        "auto-ops: 兜底暂停旗标在位但原因缺失，按未知原因恢复，不触碰验收连拒计数（ISSUE-W4-62）",
        {{"project_id", rows.project_id}});
  }
  const auto task_id = TaskOfRejectLimitReason(reason);
  // Pauses for another reason have no reject count to reset, and that is a success. An empty
  // reason ends here too, after its warning.
  if (!task_id) return {};
  const int64_t reset =
      TRY(rows.Task(*task_id).Update({{"reject_count", 0}}),
          "auto-ops: 清零 reject_count 失败 project_id={} task_id={}", rows.project_id, *task_id);
  // No matching row is reported as an error, since otherwise the caller would log a reset that
  // never happened.
  if (reset == 0) {
    return Errorf("auto-ops: 清零 reject_count 未命中（0 行）project_id={} task_id={}",
                  rows.project_id, *task_id);
  }
  log::Info(
      "auto-ops: 人工从验收连拒兜底暂停恢复，被点名任务的 reject_count 已复位，"
      "redo_count 保留作审计（ISSUE-W4-46）",
      {{"project_id", rows.project_id}, {"task_id", *task_id}, {"rows", reset}});
  return {};
}

Result<void> ResetCauses(const ProjectRows& rows, llm::Router& router, std::string_view reason) {
  // The resets are independent: each is tried even if an earlier one failed, and the errors are
  // returned together. ClearReviewDegrade logs its own trouble and does not count as a failure
  // here.
  std::vector<Error> failures;
  if (const auto reset = rows.Of<model::AutoOpsMeta>().Update({{"review_fail_count", 0}}); !reset) {
    failures.push_back(Logged(rows, reset.error().Wrap("清零 review_fail_count 失败")));
  }
  ClearReviewDegrade(rows, router);
  if (const auto reset = ResetRejectCount(rows, reason); !reset) {
    failures.push_back(Logged(rows, reset.error()));
  }
  if (!failures.empty()) {
    log::Error("auto-ops: 兜底暂停旗标已清但复位链未完整交付（不得对外宣称已复位，详见返回错误）",
               {{"project_id", rows.project_id}, {"failed_legs", failures.size()}});
    return JoinErrors(failures);
  }
  log::Info("auto-ops: 人工从兜底暂停恢复，review 连败计数与降级已复位（FIX-009）",
            {{"project_id", rows.project_id}});
  return {};
}

}  // namespace

Result<void> SetGuardPause(const ProjectRows& rows, std::string_view reason) {
  // On a conflict only the listed columns are overwritten, so that other fields of an existing
  // row, such as review_fail_count, survive the default values in this one.
  model::AutoOpsMeta row{.project_id = rows.project_id,
                         .guard_paused = true,
                         .guard_pause_reason = CutChars(reason, kMaxReasonChars),
                         .guard_paused_at = rows.db.Now()};
  return rows.db.Upsert(rows.ctx, row, {"project_id"},
                        {db::Excluded("guard_paused"), db::Excluded("guard_pause_reason"),
                         db::Excluded("guard_paused_at"), db::Excluded("updated_at")});
}

Result<void> ClearGuardPause(const ProjectRows& rows, llm::Router& router) {
  // Must be read before the update below, which blanks the reason together with the flag.
  const std::string reason = GuardPauseReason(rows);
  const int64_t lifted = TRY_OR(
      rows.Of<model::AutoOpsMeta>()
          .Where("guard_paused")
          .Update({{"guard_paused", false}, {"guard_pause_reason", ""}}),
      Logged(rows, error.Wrap("auto-ops: 兜底暂停旗标清除失败 project_id={}", rows.project_id)));
  // The project was not paused, or another call has just lifted the pause. Either way the counts
  // are left alone, so a repeated call does no harm to them.
  if (lifted == 0) return {};
  return ResetCauses(rows, router, reason);
}

Result<std::vector<std::string>> GuardPausedProjects(const Context& ctx, const db::Database& db) {
  return db.From<model::AutoOpsMeta>(ctx).Where("guard_paused").Pluck<std::string>("project_id");
}

std::string RejectLimitReason(std::string_view task_id, int64_t rejections) {
  // The task comes before the count, so that the cut in SetGuardPause takes the count first, which
  // the parser does not need.
  return fmt::format("{}: task={} count={}", kRejectLimitKey, task_id, rejections);
}

// Reverses RejectLimitReason: "acceptance_reject_limit: task=T7 count=3" leaves ": task=T7
// count=3" after the key, then "T7 count=3" after "task=", and "T7" up to the first space or
// comma.
std::optional<std::string> TaskOfRejectLimitReason(std::string_view reason) {
  if (!reason.starts_with(kRejectLimitKey)) return std::nullopt;
  const std::string_view details = reason.substr(kRejectLimitKey.size());
  const auto named = SplitOnce(details, "task=");
  // The key must be followed directly by a colon, space or tab, so a longer word that merely
  // starts with it does not match.
  if (!named || details.find_first_of(": \t") != 0) return std::nullopt;
  std::string task_id = Trim(named->second.substr(0, named->second.find_first_of(" ,")));
  if (task_id.empty()) return std::nullopt;
  return task_id;
}

void ClearReviewDegrade(const ProjectRows& rows, llm::Router& router) {
  if (!router.IsProjectDegrade(rows.project_id)) return;
  const log::Fields project = {{"project_id", rows.project_id}};
  const auto held_by_budget = rows.Of<model::BudgetState>().Where("degrade_mode").Exists();
  log::WarnIfFailed(
      held_by_budget,
      "auto-ops: 查询 budget_states.degrade_mode 失败，保持降级开关不动（R-6 保守向）", project);
  // A failed query counts as held by the budget, so in doubt the project stays degraded.
  if (held_by_budget.value_or(true)) {
    log::Info("auto-ops: review 成功但不复位降级开关（预算层仍在降级态，R-6）", project);
  } else {
    router.SetProjectDegrade(rows.project_id, false);
  }
}

Result<void> WriteHaltStatus(const ProjectRows& rows, std::string_view status) {
  // The condition on the active status keeps a status that was set meanwhile, for example by a
  // person. Matching no row is therefore a success and is only logged.
  const int64_t halted =
      TRY_OR(rows.Of<model::ProjectConfig>()
                 .Where("status = ?", model::ProjectStatus::kActive)
                 .Update({{"status", status}}),
             Logged(rows, error.Wrap("auto-ops: 停表状态回写失败 project_id={} want={}",
                                     rows.project_id, status)));
  if (halted == 0) {
    log::Info("auto-ops: project is no longer active, its status is kept",
              {{"project_id", rows.project_id}, {"want", status}});
  }
  return {};
}

}  // namespace loom::corvane::autoops
