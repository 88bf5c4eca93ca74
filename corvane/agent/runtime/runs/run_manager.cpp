/*
 * Starts runs, keeps a database row and a live entry for each, and reports their start and end as
 * events. A foreground run works within the caller's call and context, while a background one
 * becomes a task with its own time limit and the caller gets its id. Both are tracked before their
 * row is written and then pass through Execute, which marks the agent busy, drives the model loop,
 * writes the end and announces it. Stop finds a run in the live table, which a mutex guards, and
 * cancels it.
 */
#include "corvane/agent/runtime/runs/run_manager.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "corvane/agent/org/list_limit.h"
#include "corvane/agent/org/resource/resource_governor.h"
#include "corvane/agent/runtime/interruption.h"
#include "corvane/agent/runtime/runs/coordinator.h"
#include "corvane/agent/runtime/runs/run_loop.h"
#include "corvane/agent/runtime/truncate.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::agent {
namespace {

using model::AgentRun;
using Mode = model::AgentRunMode;
using Status = model::AgentRunStatus;

// Counts from the moment the run is tracked, so the time a task waits to start is part of it. A
// foreground run has only its caller's limits.
constexpr Duration kBackgroundLimit = 2h;
constexpr size_t kAnnouncedSummaryBytes = 500;

AgentRun NewRun(const RunOptions& options, const char* status) {
  return {.run_id = crypto::ShortId("run-"),
          .agent_id = options.agent_id,
          .agent_name = options.agent_name,
          .trigger_mode = options.trigger_mode,
          .trigger_source = options.trigger_source,
          .task_id = options.task_id,
          .event_id = options.event_id,
          .status = status,
          .project_id = options.ProjectText()};
}

// What a run's row keeps of its texts, which count with the project's rows.
uint64_t KeptTexts(const AgentRun& run) {
  // Result and error are still empty when the row is created. RecordEnd counts their bytes later,
  // so they are not counted twice.
  return run.run_id.size() + run.agent_id.size() + run.agent_name.size() + run.trigger_mode.size() +
         run.trigger_source.size() + run.task_id.size() + run.event_id.size() + run.result.size() +
         run.error.size();
}

db::Assignments FailedWith(std::string_view error, Time now) {
  return {{"status", Status::kFailed}, {"error", error}, {"completed_at", now}};
}

}  // namespace

AgentRunManager::AgentRunManager(db::Database db, const config::RowRoom& rows, RunServices services,
                                 EventBroadcaster events, Clock& clock)
    : db_(std::move(db)), rows_(rows), services_(services), events_(events), clock_(clock) {}

Result<void> AgentRunManager::Record(const Context& ctx, const RunOptions& options,
                                     AgentRun& run) const {
  const auto write = [&]() -> Result<void> { return db_.Create(ctx.Detached(), run); };
  const std::string project = options.ProjectText();
  // A run that was not requested is counted too, but is not held to the project's room.
  if (options.requested) return rows_.Keep(ctx, project, KeptTexts(run), write);
  return rows_.Unweighed(project, KeptTexts(run), write);
}

Result<void> AgentRunManager::RecoverOrphanRuns(const Context& ctx) const {
  // Matches each pending or running row, whoever started it. It must therefore run before new runs
  // begin, or it would mark live ones as failed.
  const auto swept = db_.From<AgentRun>(ctx)
                         .Where("status IN (?, ?)", Status::kPending, Status::kRunning)
                         .Update(FailedWith(kInterruptedByRestart, db_.Now()));
  log::ErrorIfFailed(swept, "recover orphan agent runs failed");
  const int64_t count =
      TRY(swept, "agent run manager: 遗留 pending/running agent_runs 的启动清扫写未交付");
  if (count > 0) {
    log::Warn("已将上次进程遗留的 pending/running agent_runs 标记为 failed（进程重启中断）",
              {{"count", count}});
  }
  return {};
}

// An empty mode means foreground, and a mode that is not listed here runs there too. For a
// background mode the row is read back at once, so its status may still be pending, and a good
// outcome says only that the run was started.
FinishedRun AgentRunManager::Run(const Context& ctx, RunOptions options) {
  if (options.trigger_mode.empty()) options.trigger_mode = Mode::kForeground;
  if (!IsOneOf(options.trigger_mode, {Mode::kBackground, Mode::kCron, Mode::kEventListen})) {
    return RunForeground(ctx, options);
  }
  auto started = [&]() -> Result<AgentRun> {
    return GetRun(ctx, TRY(RunBackground(ctx, options)));
  }();
  return started ? FinishedRun{.run = std::move(*started)}
                 : FinishedRun{.outcome = started.error()};
}

FinishedRun AgentRunManager::RunForeground(const Context& ctx, const RunOptions& options) {
  AgentRun run = NewRun(options, Status::kRunning);
  // RecordEnd subtracts this time, so it must be set before Execute.
  run.started_at = db_.Now();
  // Held until Execute returns. Its release takes the run off the live table, also when the row
  // can't be created.
  const Stoppable live = Track(ctx, run.run_id, options.project_id);
  if (const auto created = Record(ctx, options, run); !created) {
    return {.outcome = created.error().Wrap("create agent run")};
  }
  return Execute(live.ctx, options, std::move(run));
}

// The caller's context serves only the record keeping here. The work hangs on the context of the
// task group, so it can go on after the caller's request has ended.
Result<std::string> AgentRunManager::RunBackground(const Context& ctx, const RunOptions& options) {
  AgentRun run = NewRun(options, Status::kPending);
  // Before anyone can learn the id, so that a stop never comes too early.
  Stoppable live =
      Track(tasks_.context().WithTimeout(kBackgroundLimit, clock_), run.run_id, options.project_id);
  TRY(Record(ctx, options, run), "create agent run record");

  // The task gets its own copies of the options and the run, since it may outlive the caller's.
  const bool spawned =
      tasks_.Spawn([this, options, run, live = std::move(live)](const Context&) mutable {
        // Moved into the body so that the run leaves the live table when the body ends, after a
        // crash has been recorded, and not whenever the closure is destroyed.
        const Stoppable held = std::move(live);
        const auto ended = GuardCrash([&] { return ClaimAndExecute(held.ctx, options, run); });
        // A crash may come before RecordEnd, so the row gets its final state here. An error that
        // Execute returns has already been recorded and announced there, which leaves only the log
        // line.
        if (!ended && ended.error().Is(kErrCrashed))
          return RecordCrash(held.ctx, run, ended.error());
        log::ErrorIfFailed(ended, "background agent run failed", {{"run_id", run.run_id}});
      });
  if (spawned) return run.run_id;

  // The row already exists as pending and would stay so until RecoverOrphanRuns. If this update
  // fails as well, its error carries the refusal's text.
  const Error refusal("start agent run: no background task available");
  TRY(RowOf(ctx, run).Update(FailedWith(refusal.text(), db_.Now())), "{}", refusal);
  return refusal;
}

// Without a project any live run matches. Another project's run gives the same error as an unknown
// one, so the caller does not learn that it exists. Cancelling only signals: the run winds down by
// itself and writes its own end.
Result<void> AgentRunManager::Stop(const std::string& run_id, std::optional<uint64_t> project_id) {
  const std::lock_guard lock(mutex_);
  const auto found = live_.find(run_id);
  if (found == live_.end() || (project_id && *project_id != found->second.project_id)) {
    return Errorf("run {} not found or already completed", run_id);
  }
  found->second.canceller.Cancel();
  return {};
}

Result<AgentRun> AgentRunManager::GetRun(const Context& ctx, std::string_view run_id,
                                         std::optional<uint64_t> project_id) const {
  return TRY(Runs(ctx, project_id).Where("run_id = ?", run_id).First(), "get run {}", run_id);
}

// Returns a query, not rows. The id settles the order of rows created at the same moment.
db::Query<AgentRun> AgentRunManager::ListRuns(const Context& ctx, std::string_view agent_id,
                                              int64_t limit,
                                              std::optional<uint64_t> project_id) const {
  return Runs(ctx, project_id)
      .WhereIfSet("agent_id = ?", agent_id)
      .Order("created_at DESC, id DESC")
      .Limit(ListLimit(limit));
}

// The canceller derives from ctx, so the run ends with that context or by Stop, whichever comes
// first. The returned guard locks mutex_ to erase the entry, so it must not be released while that
// lock is held.
AgentRunManager::Stoppable AgentRunManager::Track(const Context& ctx, const std::string& run_id,
                                                  uint64_t project_id) {
  const std::lock_guard lock(mutex_);
  const LiveRun& run = live_.emplace(run_id, LiveRun{project_id, Canceller(ctx)}).first->second;
  return {run.canceller.context(), ScopeExit([this, run_id] {
            const std::lock_guard relock(mutex_);
            live_.erase(run_id);
          })};
}

Result<void> AgentRunManager::ClaimAndExecute(const Context& ctx, const RunOptions& options,
                                              AgentRun run) {
  run.status = Status::kRunning;
  run.started_at = db_.Now();
  // If the row can't be marked as running, the run is not executed.
  TRY(RowOf(ctx, run).UpdateFrom(run, {"status", "started_at"}), "update agent run to running");
  return Execute(ctx, options, std::move(run)).outcome;
}

// Needs an existing row and a set started_at. RecordEnd must come before AnnounceEnd and the
// callback, as both read the status, result and times that it fills in. A failed run comes back
// with its data and the error as outcome.
FinishedRun AgentRunManager::Execute(const Context& ctx, const RunOptions& options, AgentRun run) {
  // Without a coordinator the guard is empty. Otherwise the agent stays busy until this method is
  // left, by return or by exception.
  const ScopeExit on_duty =
      coordinator_ ? coordinator_->KeepBusy(run.agent_id, run.run_id, options.ProjectText())
                   : ScopeExit();
  // In these events task_id is the run's id, not the task_id from the options.
  events_.BroadcastTaskEvent(
      "agent_run_started",
      {.task_id = run.run_id, .title = run.agent_name + " 运行启动", .status = run.status});
  log::Info(
      "agent run started",
      {{"run_id", run.run_id}, {"agent_id", run.agent_id}, {"trigger_mode", run.trigger_mode}});

  const LoopResult result = RunLoop(ctx, services_, options, run.run_id);
  RecordEnd(ctx, result, run);
  AnnounceEnd(run, result.tool_call_count);
  // The callback gets a copy on a task of its own, so a slow one does not hold up the caller.
  if (on_finished_) {
    tasks_.Spawn([this, run](const Context&) { on_finished_(run); });
  }
  return {std::move(run), result.outcome};
}

// Fills the run in memory first and then writes the row. A failed write is only logged, so the
// caller and the listeners still learn how the run ended.
void AgentRunManager::RecordEnd(const Context& ctx, const LoopResult& result, AgentRun& run) const {
  run.status = result.outcome ? Status::kCompleted : Status::kFailed;
  run.result = result.summary;
  if (!result.outcome) run.error = result.outcome.error().text();
  run.completed_at = db_.Now();
  // A run from 10:00:00.000 to 10:00:02.500 gives 2500. Both times are dereferenced, so both must
  // be set.
  run.duration_ms = ToMillis(*run.completed_at - *run.started_at);
  run.token_used = result.usage.total_tokens;
  run.input_tokens = result.usage.prompt_tokens;
  run.output_tokens = result.usage.completion_tokens;
  run.cache_read_tokens = result.usage.cache_read_tokens;
  run.cost = EstimateCost(run.input_tokens, run.output_tokens);
  // What the run made of its turns is the engine's own work, counted however full the project is.
  log::ErrorIfFailed(
      rows_.Unweighed(run.project_id, run.result.size() + run.error.size(),
                      [&]() -> Result<void> {
                        TRY(RowOf(ctx, run).UpdateFrom(
                            run, {"status", "result", "error", "completed_at", "duration_ms",
                                  "token_used", "input_tokens", "output_tokens", "cost"}));
                        return {};
                      }),
      "update agent run record failed", {{"run_id", run.run_id}});
}

// The run given here is the copy from before the claim, still pending and without a start time.
// The update therefore names just the failure's columns and leaves the others as they are.
void AgentRunManager::RecordCrash(const Context& ctx, const AgentRun& run,
                                  const Error& crash) const {
  log::Error("background agent run panic recovered, marking failed",
             {{"panic", crash}, {"run_id", run.run_id}});
  const std::string error = fmt::format("后台运行 panic: {}", crash);
  log::ErrorIfFailed(RowOf(ctx, run).Update(FailedWith(error, db_.Now())),
                     "panic 后置 failed 终态写失败，该 run 将仍挂 running（需人工/启动清扫）",
                     {{"run_id", run.run_id}});
  AnnounceFailure(run, error);
}

void AgentRunManager::AnnounceEnd(const AgentRun& run, int64_t tool_calls) const {
  if (run.status == Status::kFailed) {
    AnnounceFailure(run, run.error);
    log::Error("agent run failed", {{"error", run.error}, {"run_id", run.run_id}});
    return;
  }
  // The event gets a shortened summary, while the row is given the full text.
  events_.BroadcastTaskEvent("agent_run_completed",
                             {.task_id = run.run_id,
                              .title = run.agent_name + " 运行完成",
                              .status = run.status,
                              .output = {{"summary", Truncate(run.result, kAnnouncedSummaryBytes)},
                                         {"tool_calls", tool_calls}}});
  log::Info("agent run completed", {{"run_id", run.run_id},
                                    {"total_tokens", run.token_used},
                                    {"cost", run.cost},
                                    {"duration", *run.completed_at - *run.started_at}});
}

// Sets the failed status itself, because the run that RecordCrash passes still says pending.
void AgentRunManager::AnnounceFailure(const AgentRun& run, const std::string& error) const {
  events_.BroadcastTaskEvent("agent_run_failed", {.task_id = run.run_id,
                                                  .title = run.agent_name + " 运行失败",
                                                  .status = Status::kFailed,
                                                  .error = error});
}

// The project is compared as text, so 42 looks for "42". No value means no filter, whereas 0 is a
// filter like any other number.
db::Query<AgentRun> AgentRunManager::Runs(const Context& ctx,
                                          std::optional<uint64_t> project_id) const {
  const auto all = db_.From<AgentRun>(ctx);
  return project_id ? all.Where("project_id = ?", std::to_string(*project_id)) : all;
}

// Detached, because a run's end must be written even after its context was cancelled or ran out of
// time. The run id alone picks the row.
db::Query<AgentRun> AgentRunManager::RowOf(const Context& ctx, const AgentRun& run) const {
  return db_.From<AgentRun>(ctx.Detached()).Where("run_id = ?", run.run_id);
}

}  // namespace loom::corvane::agent
