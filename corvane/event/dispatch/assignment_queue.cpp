/*
 * Works off assignment rows with status kAssigned by starting a run for each one whose agent is
 * idle. ProcessQueuedAssignments loads the listeners once and passes them to Scan, which reads one
 * row at a time and has Examine decide its outcome. Examine resolves the row's event, listener and
 * employee before it asks for the agent's state, and Start claims the row before it starts the
 * run. No progress is kept between passes: the status column alone tells what still waits.
 */
#include "corvane/event/dispatch/assignment_queue.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/configs/employee_identity.h"

namespace loom::corvane::event {
namespace {

using model::AssignmentStatus, model::EventAssignment;

constexpr int kRowsPerScan = 10;
constexpr std::string_view kScanFailed = "coordinator: scan queued assignments failed";

// Serves both to find rows and to claim one, so a claim succeeds only while the row still waits.
db::Query<EventAssignment> Queued(const Context& ctx, const db::Database& db) {
  return db.From<EventAssignment>(ctx).Where("status = ?", AssignmentStatus::kAssigned);
}

}  // namespace

void AssignmentQueue::ProcessQueuedAssignments(const Context& ctx) const {
  const auto queued = Queued(ctx, services_.db);
  // Spares loading the listeners of all projects when no row waits.
  const auto any = queued.Exists();
  if (!log::WarnIfFailed(any, kScanFailed) || !*any) return;

  const auto listeners = LoadListeners(ctx);
  if (log::WarnIfFailed(listeners, "coordinator: load configs for queued assignments failed")) {
    log::WarnIfFailed(Scan(ctx, queued, *listeners), kScanFailed);
  }
}

Result<void> AssignmentQueue::Scan(const Context& ctx, const db::Query<EventAssignment>& queued,
                                   const ListenerIndex& listeners) const {
  // An agent turns busy only once its run has begun, so its state cannot tell that it was served.
  std::vector<std::string> passed_agents;
  // Moves past each row that was read, whatever came of it. A failed row does not exclude its
  // agent, and if its failure could not be stored it still has status kAssigned; without this
  // bound it would be read again in the same pass.
  uint64_t last_id = 0;
  for (int settled = 0; settled < kRowsPerScan;) {
    const auto row = TRY(queued.Where("id > ?", last_id)
                             .WhereIfSet("agent_id NOT IN ?", passed_agents)
                             .FirstOrNone());
    if (!row) break;
    last_id = row->id;
    const Outcome outcome = Examine(ctx, *row, listeners);
    // A failed row leaves its agent free for the next one. If an idle agent has rows 4, 7 and 9
    // and the event of 4 is gone, 4 fails, 7 starts and 9 is left for a later pass; two rows count
    // as settled.
    if (outcome != Outcome::kFailed) passed_agents.push_back(row->agent_id);
    if (outcome != Outcome::kWaits) ++settled;
  }
  return {};
}

Result<AssignmentQueue::ListenerIndex> AssignmentQueue::LoadListeners(const Context& ctx) const {
  // A run is started by the listener's names alone; its prompt and settings may be long.
  const auto listeners = TRY(Listeners(ctx, services_.db)
                                 .Where("project_id <> ''")
                                 .Select("id, config_id, agent_id, agent_name, project_id")
                                 .Find());
  ListenerIndex index;
  for (const auto& listener : listeners) {
    // Rows come in id order, so where two configurations share project and agent, the one with the
    // larger id stays. The agent id is trimmed here and must be trimmed in the lookup too.
    index[{listener.ProjectScope(), Trim(listener.agent_id)}] = listener;
  }
  return index;
}

AssignmentQueue::Outcome AssignmentQueue::Examine(const Context& ctx, const EventAssignment& row,
                                                  const ListenerIndex& listeners) const {
  const auto event = bus_.GetEvent(ctx, row.event_id);
  // A missing event will not come back, so the row fails for good. Any other read error leaves it
  // waiting for a later pass.
  if (!event && event.error().Is(ErrorKind::kNotFound)) {
    return Fail(ctx, row, fmt::format("queued event not found: {}", event.error()));
  }
  if (!log::WarnIfFailed(event, kScanFailed, {{"event_id", row.event_id}})) return Outcome::kWaits;

  const std::string project_id = Trim(event->project_id);
  const auto listener = listeners.find({project_id, Trim(row.agent_id)});
  if (listener == listeners.end()) {
    return Fail(ctx, row,
                fmt::format("项目 {} 内没有该 agent 的 event_listen 配置（已删除/停用/未作用域）",
                            event->project_id));
  }
  const auto employee = agent::EmployeeIdentity(ctx, services_.db, row.agent_id, project_id);
  if (!employee) return Fail(ctx, row, employee.error().text());
  // Asked last because it may start the agent, which a row that is bound to fail should not cause.
  if (!AgentIdle(ctx, row.agent_id, project_id)) return Outcome::kWaits;
  return Start(ctx, row, *event, listener->second);
}

AssignmentQueue::Outcome AssignmentQueue::Start(const Context& ctx, const EventAssignment& row,
                                                const model::Event& event,
                                                const model::AgentConfig& listener) const {
  const auto claimed =
      Queued(ctx, services_.db).WhereID(row.id).Update({{"status", AssignmentStatus::kProcessing}});
  // Zero rows means that someone else took the row since it was read; a failed update is treated
  // alike. In both cases no run is started here.
  if (claimed.value_or(0) == 0) return Outcome::kWaits;

  if (const auto run = StartEventRun(ctx, services_.runs, event, listener); !run) {
    log::Error("coordinator: queued assignment dispatch failed",
               {{"error", run.error()}, {"agent_id", row.agent_id}, {"event_id", row.event_id}});
    MarkHandOversFailed(ctx, services_.db, row.event_id, row.agent_id, run.error().text());
    return Outcome::kFailed;
  }
  AnnounceAssignment(services_.hub, event, row.agent_id);
  log::Info("coordinator: queued assignment dispatched (agent idle)",
            {{"agent_id", row.agent_id}, {"event_id", row.event_id}});
  return Outcome::kStarted;
}

AssignmentQueue::Outcome AssignmentQueue::Fail(const Context& ctx, const EventAssignment& row,
                                               std::string_view reason) const {
  // The outcome is kFailed even if the mark could not be stored, so the row still counts towards
  // the limit.
  MarkAssignmentFailed(ctx, services_.db, row.id, reason);
  return Outcome::kFailed;
}

bool AssignmentQueue::AgentIdle(const Context& ctx, const std::string& agent_id,
                                std::string_view project_id) const {
  auto state = services_.agents.GetAgentStatus(agent_id);
  // An agent without a status is started once and asked again. If it is not idle by then, the row
  // waits.
  if (!state && services_.agents.StartAgent(ctx, agent_id, project_id)) {
    state = services_.agents.GetAgentStatus(agent_id);
  }
  return state && state->status == agent::AgentState::kIdle;
}

}  // namespace loom::corvane::event
