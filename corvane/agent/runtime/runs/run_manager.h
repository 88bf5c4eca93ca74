#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/db/database.h"
#include "base/task/task_group.h"
#include "corvane/agent/events/event_broadcaster.h"
#include "corvane/agent/runtime/runs/run_options.h"
#include "corvane/agent/runtime/runs/run_services.h"
#include "corvane/config/row_room.h"
#include "corvane/model/agent_run.h"

namespace loom::corvane::agent {

class AgentCoordinator;
struct LoopResult;

struct [[nodiscard]] FinishedRun {
  // With the tokens that it used, also when it failed. Empty when the run could not be recorded.
  model::AgentRun run;
  Result<void> outcome;
};

// Runs agents: each run is one conversation with a model and its tools, recorded as a row of
// `agent_runs` and announced on the dashboard. Thread-safe once the setters have been called.
class AgentRunManager {
 public:
  using CompletionHook = std::function<void(const model::AgentRun&)>;

  // A run's row counts with the project's rows (`rows`).
  AgentRunManager(db::Database db, const config::RowRoom& rows, RunServices services,
                  EventBroadcaster events, Clock& clock);

  void SetCoordinator(AgentCoordinator& coordinator) { coordinator_ = &coordinator; }
  // Sees every finished run, failed ones too, on a thread of its own.
  void SetOptCallback(CompletionHook hook) { on_finished_ = std::move(hook); }
  void SetConnectorToolSource(ConnectorToolSource& source) { services_.connector_tools = &source; }

  // Fails the runs that an earlier process left unfinished. Call it before any run starts.
  Result<void> RecoverOrphanRuns(const Context& ctx) const;
  // Ends the background runs and waits for them. No further one starts.
  void Shutdown() { tasks_.Stop(); }

  // In the background for the modes "background", "cron" and "event_listen", else on this thread.
  FinishedRun Run(const Context& ctx, RunOptions options);
  // Blocks until the run has ended, which it does at the latest with `ctx`.
  FinishedRun RunForeground(const Context& ctx, const RunOptions& options);
  // Gives the id of a run that goes on for at most two hours, whatever becomes of `ctx`.
  Result<std::string> RunBackground(const Context& ctx, const RunOptions& options);

  // With a `project_id`, these three reach only that project's runs.

  // Cancels a run in progress in this process.
  Result<void> Stop(const std::string& run_id, std::optional<uint64_t> project_id = {});
  Result<model::AgentRun> GetRun(const Context& ctx, std::string_view run_id,
                                 std::optional<uint64_t> project_id = {}) const;
  // Newest first; of all agents when `agent_id` is empty. A run may carry long texts, so a list
  // reads the rows one at a time.
  db::Query<model::AgentRun> ListRuns(const Context& ctx, std::string_view agent_id, int64_t limit,
                                      std::optional<uint64_t> project_id = {}) const;

 private:
  struct LiveRun {
    uint64_t project_id;
    Canceller canceller;
  };
  // Stop can end the context for as long as this lives.
  struct Stoppable {
    Context ctx;
    ScopeExit registration;
  };

  Stoppable Track(const Context& ctx, const std::string& run_id, uint64_t project_id);
  Result<void> ClaimAndExecute(const Context& ctx, const RunOptions& options, model::AgentRun run);
  // `run` is stored as running.
  FinishedRun Execute(const Context& ctx, const RunOptions& options, model::AgentRun run);
  void RecordEnd(const Context& ctx, const LoopResult& result, model::AgentRun& run) const;
  void RecordCrash(const Context& ctx, const model::AgentRun& run, const Error& crash) const;
  void AnnounceEnd(const model::AgentRun& run, int64_t tool_calls) const;
  void AnnounceFailure(const model::AgentRun& run, const std::string& error) const;
  db::Query<model::AgentRun> Runs(const Context& ctx, std::optional<uint64_t> project_id) const;
  // Reachable also when `ctx` has ended.
  db::Query<model::AgentRun> RowOf(const Context& ctx, const model::AgentRun& run) const;

  // Writes the row of a run about to start, weighed where it was asked for.
  Result<void> Record(const Context& ctx, const RunOptions& options, model::AgentRun& run) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  RunServices services_;
  const EventBroadcaster events_;
  Clock& clock_;
  AgentCoordinator* coordinator_ = nullptr;
  CompletionHook on_finished_;

  std::mutex mutex_;
  std::map<std::string, LiveRun> live_;
  TaskGroup tasks_{"agent runs"};
};

}  // namespace loom::corvane::agent
