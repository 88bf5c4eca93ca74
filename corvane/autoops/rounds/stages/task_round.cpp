/*
 * Runs one task round: it prepares the prompt and role, lets the runner execute them, and then
 * bills, records and counts the result before judging it. Billing comes before the end of the
 * record, because the record may take its totals from the bills. Changes to the task and the
 * progress are made in the schedule in memory and reach the database when the schedule is saved at
 * the end. Database work uses the detached context of `rows`, while the execution itself uses
 * `round.ctx`, which a stop ends.
 */
#include "corvane/autoops/rounds/stages/task_round.h"

#include "base/log/log.h"
#include "base/task/task_group.h"
#include "corvane/autoops/prompts.h"
#include "corvane/autoops/rounds/run/progress_notes.h"
#include "corvane/autoops/rounds/stages/completion.h"
#include "corvane/autoops/rounds/stages/failure_chain.h"
#include "corvane/autoops/tasks/roster.h"

namespace loom::corvane::autoops {
namespace {

constexpr Duration kEarlyBindInterval = 2s;

RoundRef RefOf(const Round& round, const ScheduleTask& task) {
  return {round.project_id(), round.record.id(), task.task_id};
}

// What the prompt is to say of the task's interruption, if it had one.
std::optional<std::string> TakeUpSuspended(const Round& round, ScheduleTask& task) {
  // A task without the mark was not suspended and keeps its plain prompt.
  if (!task.suspended_at) return std::nullopt;
  const log::Fields fields = {{"project_id", round.project_id()}, {"task_id", task.task_id}};
  const auto advice =
      round.services.resumer.AssessResume(round.rows.ctx, round.project_id(), task.task_id);
  // suspended_at stays set on this path, so a later round of the task asks for the assessment
  // again.
  if (!log::WarnIfFailed(advice, "resume assess failed, continue without resume context", fields)) {
    return std::nullopt;
  }
  // Cleared in the schedule as well as in the row, so that the two agree. If the write to the row
  // fails, the advice is still used.
  task.suspended_at.reset();
  log::WarnIfFailed(round.rows.Task(task.task_id).Update({{"suspended_at", std::nullopt}}),
                    "clear suspended_at after resume assess failed", fields);
  log::Info("resume assessment applied to round prompt", fields);
  return advice->info;
}

RoundContext Prepare(const Round& round, ScheduleTask& task) {
  const ProjectRows& rows = round.rows;
  // The role has to be resolved first, because the next line loads the config by task.role_id.
  // Without a loadable config the round goes on with a default RoleRunConfig.
  ResolveRoleForTask(rows.ctx, rows.db, round.services.roles, rows.project_id, task);
  RoleRunConfig role = LoadRoleRunConfig(rows.ctx, rows.db, task.role_id).value_or(RoleRunConfig());
  const auto resume_info = TakeUpSuspended(round, task);
  RoundContext work = BuildRoundContext(round.schedule, task, std::move(role), round.config);
  if (resume_info) work.prompt = BuildResumePromptWithInfo(work.prompt, *resume_info);
  return work;
}

void BindLogEarly(const Round& round, const ScheduleTask& task) {
  const auto bound =
      round.services.log_binder.EnsureRunningRoundBinding(round.rows.ctx, RefOf(round, task));
  // Having no session log yet is normal shortly after the start, so it is not logged; the next
  // tick looks again.
  if (bound || IsNoSessionLog(bound.error())) return;
  log::WarnIfFailed(bound, "auto-ops: 运行中轮次提前绑定日志失败（不阻断执行，下一 tick 重试）",
                    {{"project_id", round.project_id()}, {"round_id", round.record.id()}});
}

llm::Payer PayerOf(const Round& round, const RoundContext& work) {
  return {round.project_id(), work.task.task_id, work.task.role_id, round.record.id()};
}

// A round of the coding agent is billed from its session logs even if the engine dies or the
// database is away before they are billed, so it does not start unless it is kept.
Result<void> ExpectBill(const Round& round, const RoundContext& work,
                        const agent::SessionLogPlace& place) {
  const llm::Payer payer = PayerOf(round, work);
  auto kept = round.services.billing.ExpectRound(round.rows.ctx, payer, place);
  log::ErrorIfFailed(kept, "expect round billing failed, so the coding agent does not start",
                     {{"project_id", payer.project_id}, {"round_id", payer.round_id}});
  return kept;
}

// The session log is bound as soon as it appears, so that people can follow the round.
RoundResult Execute(const Round& round, const RoundContext& work) {
  TaskGroup early_binder("round log binder", round.ctx);
  if (work.task.engine_type != model::EngineType::kAgent) {
    // The first attempt is made at once and the following ones every two seconds, next to the
    // runner. The callback holds `round` and `work` by reference, and both belong to the caller
    // and outlive this group.
    early_binder.Every(
        round.services.clock, kEarlyBindInterval,
        [&](const Context&) { BindLogEarly(round, work.task); }, TaskGroup::FirstRun::kAtOnce);
  }
  // The runner gets ExpectBill as a callback, because the place of the session log is known only
  // to it. A refusal there comes back as a result with `not_kept` set, which RunTaskRound handles.
  return round.services.runner.Execute(round.ctx, work, [&](const agent::SessionLogPlace& place) {
    return ExpectBill(round, work, place);
  });
}

void Bill(const Round& round, const RoundContext& work, const RoundResult& result) {
  RoundBilling& billing = round.services.billing;
  const Context& ctx = round.rows.ctx;
  const llm::Payer payer = PayerOf(round, work);
  const log::Fields fields = {{"project_id", payer.project_id}, {"round_id", payer.round_id}};
  // Exactly one branch runs, and the log has precedence: a result with both a log path and token
  // counts is billed from the log, so that the counts are not added on top. Failures are logged
  // and do not stop the round.
  if (!result.log_path.empty()) {
    log::WarnIfFailed(
        billing.RecordLoopRoundUsage(
            ctx, payer, LoopRoundTraces::Of(result.log_path, work.prompt, result.output)),
        "record loop round billing failed", fields);
  } else if (result.has_tokens()) {
    const TokenCounts tokens{result.input_tokens, result.output_tokens, result.cache_read_tokens};
    log::WarnIfFailed(billing.RecordAgentRoundUsage(ctx, payer, tokens),
                      "record agent round billing failed", fields);
  } else {
    // Without any output, nothing shows that a model ever read the prompt.
    const std::string prompt = result.output.empty() ? "" : work.prompt;
    log::WarnIfFailed(
        billing.RecordLoopRoundUsage(ctx, payer, LoopRoundTraces::Of("", prompt, result.output)),
        "record unmetered round billing failed", fields);
  }
}

void BindLog(const Round& round, const ScheduleTask& task, const RoundResult& result) {
  // A result with a run_id is not bound to a session log here.
  if (!result.run_id.empty()) return;
  log::WarnIfFailed(
      round.services.log_binder.BindRoundLog(round.rows.ctx, RefOf(round, task), result.log_path),
      "auto-ops: loop 轮会话日志绑定失败（本轮日志面板/Few-Shot 数据源缺失，不影响计费与推进）",
      {{"project_id", round.project_id()}, {"round_id", round.record.id()}});
}

void UpdateStats(Round& round, ScheduleTask& task, const RoundResult& result) {
  // Counts every round that ran, whatever its status, so interrupted and failed ones are included.
  round.Count(&task, result.status);
  ScheduleMeta& meta = round.schedule.meta;
  meta.free_round_count = 0;
  ++meta.task_run_count;
  // The first round of a task creates its entry at zero, which then becomes 1.
  ++meta.task_run_counts[task.task_id];
  ++task.total_rounds;
  task.total_elapsed_sec += result.elapsed_sec;

  TaskProgress& progress = round.schedule.progress[task.task_id];
  // Copied after the increment above: a task with 4 earlier rounds shows 5 here. round.number was
  // fixed when the Round was built, so the counting does not shift it.
  progress.round_count = task.total_rounds;
  progress.last_round_no = round.number;
  NoteOutput(result.output, progress);
}

}  // namespace

Result<void> RunTaskRound(Round& round, ScheduleTask& task) {
  round.Open(&task);
  const RoundContext work = Prepare(round, task);
  const RoundResult result = Execute(round, work);
  if (result.not_kept) {
    // Nothing ran, so nothing is billed or counted; the next round tries again.
    round.record.SaveEnd(result, "");
    return *result.error;
  }
  // Read as soon as the run ends. A stop that arrives later, during billing or recording, must not
  // excuse a failure that was real.
  const bool interrupted = round.ctx.Done();

  Bill(round, work, result);
  // The claim joins the output with the done signal stored for this project and round. Its closure
  // line goes into the record, and the whole claim goes to the completion step.
  const Claim claim{result.output,
                    round.services.done_signals.Peek(round.project_id(), round.record.id())};
  round.record.SaveEnd(result, claim.ClosureLine());
  BindLog(round, task, result);
  UpdateStats(round, task, result);

  if (result.succeeded()) {
    // An error here returns before ResetFailures, so the failure counts stay as they were. Success
    // is judged even if a stop arrived during the run.
    TRY(ProcessTaskCompletion(round, task, claim));
    ResetFailures(round, task);
  } else if (!interrupted) {
    TRY(RunFailureChain(round, task));
  }
  // Reached after a success, after an interruption, and after a failure that did not halt the
  // project, so that the counts from UpdateStats are kept in each of these cases.
  round.SaveSchedule();
  return {};
}

}  // namespace loom::corvane::autoops
