#include "corvane/agent/runtime/queue/engine.h"

#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "corvane/agent/runtime/interruption.h"

namespace loom::corvane::agent {
namespace {

using model::TaskQueue;
using Status = model::QueuedTaskStatus;

// More rows are read than can start, since some belong to projects that are at their limit.
constexpr int64_t kCandidatesPerSlot = 3;

}  // namespace

EngineConfig EngineConfig::Normalized() const {
  const EngineConfig defaults;
  if (max_concurrent <= 0) return defaults;
  EngineConfig config = *this;
  if (max_concurrent_per_project <= 0) {
    config.max_concurrent_per_project = defaults.max_concurrent_per_project;
  }
  if (schedule_interval <= 0s) config.schedule_interval = defaults.schedule_interval;
  return config;
}

Engine::Engine(const EngineConfig& config, db::Database db, const TaskExecutor& executor,
               TaskJournal journal, Clock& clock)
    : config_(config.Normalized()),
      db_(std::move(db)),
      executor_(executor),
      journal_(std::move(journal)),
      clock_(clock) {}

Result<void> Engine::Start() {
  if (running_.exchange(true)) return Error("engine already running");
  const auto recovered = RecoverInterruptedTasks();
  dispatcher_.Every(clock_, config_.schedule_interval,
                    [this](const Context& ctx) { Dispatch(ctx); });
  log::Info("agent engine started",
            {{"max_concurrent", config_.max_concurrent}, {"interval", config_.schedule_interval}});
  TRY(recovered,
      "agent engine 调度循环已启动，但重启遗留 running 任务的清理未交付"
      "（这些任务仍会永挂 running、页面长期显示执行中）");
  return {};
}

void Engine::Stop() {
  if (!running_.exchange(false)) return;
  dispatcher_.Stop();
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [task_id, task] : active_) {
      log::Info("cancelling active task on engine stop", {{"task_id", task_id}});
    }
  }
  executions_.Stop();
  log::Info("agent engine stopped");
}

void Engine::Interrupt(const std::string& task_id) {
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = active_.find(task_id); found != active_.end()) {
      found->second.canceller.Cancel();
    }
  }
  executor_.Stop(task_id);
}

Result<void> Engine::RecoverInterruptedTasks() const {
  const auto swept = WithStatus(Status::kRunning)
                         .Update({{"status", Status::kFailed},
                                  {"error_msg", kInterruptedByRestart},
                                  {"completed_at", db_.Now()}});
  log::ErrorIfFailed(swept, "recover interrupted tasks on engine start failed");
  const int64_t count = TRY(swept, "agent engine: 重启遗留 running 任务的清理写未交付");
  if (count > 0) {
    log::Warn(
        "已将上次进程遗留的 running 任务标记为 failed（进程重启中断），可通过 resume 接口重新入队",
        {{"count", count}});
  }
  return {};
}

void Engine::Dispatch(const Context& ctx) {
  int64_t free_slots = FreeSlots();
  if (free_slots <= 0) return;
  // A task's texts are its caller's and may be long, and the candidates of a project at its limit
  // are met again at every tick: they are chosen by their short columns, and only a task that can
  // start is read whole.
  const auto candidates = db_.From<TaskQueue>(ctx)
                              .Where("status = ?", Status::kPending)
                              .Order("priority ASC, created_at ASC")
                              .Limit(kCandidatesPerSlot * free_slots)
                              .Select("task_id, project_id")
                              .Find();
  if (ctx.Done() || !log::ErrorIfFailed(candidates, "fetch pending tasks failed")) return;
  for (const TaskQueue& candidate : *candidates) {
    if (ctx.Done()) return;
    if (TryStart(ctx, candidate) && --free_slots == 0) return;
  }
}

int64_t Engine::FreeSlots() const {
  const std::lock_guard lock(mutex_);
  return config_.max_concurrent - std::ssize(active_);
}

bool Engine::TryStart(const Context& ctx, const TaskQueue& candidate) {
  const std::optional<Context> run = Activate(candidate);
  if (!run) return false;
  ScopeExit slot([this, task_id = candidate.task_id] { Deactivate(task_id); });
  auto pending = db_.From<TaskQueue>(ctx)
                     .Where("task_id = ? AND status = ?", candidate.task_id, Status::kPending)
                     .FirstOrNone();
  if (ctx.Done() ||
      !log::ErrorIfFailed(pending, "fetch pending task failed", {{"task_id", candidate.task_id}}) ||
      !*pending) {
    return false;
  }
  TaskQueue& task = **pending;
  if (!Claim(task)) return false;

  journal_.AnnounceTask("task_started", task);
  journal_.Log(task.task_id, "任务开始执行: " + task.title);
  const bool spawned =
      executions_.Spawn([this, task, ctx = *run, slot = std::move(slot)](const Context&) mutable {
        const ScopeExit held = std::move(slot);
        Finish(task, GuardCrash([&] { return executor_.Execute(ctx, task); }));
      });
  if (!spawned) Finish(task, Error("no background task available"));
  return spawned;
}

std::optional<Context> Engine::Activate(const TaskQueue& task) {
  const std::lock_guard lock(mutex_);
  const auto of_project = std::ranges::count_if(
      active_, [&](const auto& entry) { return entry.second.project_id == task.project_id; });
  if (of_project >= config_.max_concurrent_per_project || active_.contains(task.task_id)) {
    return std::nullopt;
  }
  Canceller canceller(executions_.context().WithTimeout(config_.task_timeout, clock_));
  const Context ctx = canceller.context();
  active_.emplace(task.task_id, ActiveTask{task.project_id, std::move(canceller)});
  return ctx;
}

void Engine::Deactivate(const std::string& task_id) {
  const std::lock_guard lock(mutex_);
  active_.erase(task_id);
}

bool Engine::Claim(TaskQueue& task) const {
  task.status = Status::kRunning;
  task.started_at = db_.Now();
  const auto claimed = WithStatus(Status::kPending)
                           .Where("task_id = ?", task.task_id)
                           .UpdateFrom(task, {"status", "started_at"});
  log::ErrorIfFailed(claimed, "claim pending task failed", {{"task_id", task.task_id}});
  return claimed.value_or(0) > 0;
}

void Engine::Finish(const TaskQueue& task, const Result<Json>& output) const {
  TaskEventPayload end{.task_id = task.task_id,
                       .title = task.title,
                       .status = output ? Status::kCompleted : Status::kFailed};
  db::Assignments changes{{"status", end.status}, {"completed_at", db_.Now()}};
  if (output) {
    end.output = *output;
    changes.push_back({"output_data", output->Encode()});
    journal_.Log(task.task_id, "任务执行完成");
  } else {
    end.error = output.error().text();
    changes.push_back({"error_msg", end.error});
    journal_.Log(task.task_id, "任务失败: " + end.error, "error");
  }

  // Only while it is still running: a pause wins over a late result.
  const auto ended =
      WithStatus(Status::kRunning).Where("task_id = ?", task.task_id).Update(changes);
  if (!log::ErrorIfFailed(ended, "update task result failed", {{"task_id", task.task_id}})) return;
  if (*ended > 0) {
    journal_.Announce(output ? "task_completed" : "task_failed", std::move(end));
  } else {
    log::Info("task status changed during execution (paused/stopped), skip terminal update",
              {{"task_id", task.task_id}});
  }
}

// Changes of status are never cut short, or a row could be left running.
db::Query<TaskQueue> Engine::WithStatus(const char* status) const {
  return db_.From<TaskQueue>(Context::Background()).Where("status = ?", status);
}

}  // namespace loom::corvane::agent
