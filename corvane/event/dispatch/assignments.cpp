/*
 * Holds the steps that the queue scan and the direct hand-over share: starting a run for an event,
 * marking rows as failed and announcing a hand-over, along with the query for listeners. The
 * functions keep no state and work on the services that the caller passes in.
 */
#include "corvane/event/dispatch/assignments.h"

#include "base/log/log.h"
#include "corvane/agent/runtime/project_id.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::event {

// Gives a query that callers narrow before running it, as LoadListeners does with a project
// condition and a column list.
db::Query<model::AgentConfig> Listeners(const Context& ctx, const db::Database& db) {
  return db.From<model::AgentConfig>(ctx)
      .Where("enabled AND run_mode = ?", model::AgentRunMode::kEventListen)
      .Order("id");
}

Result<std::string> StartEventRun(const Context& ctx, agent::AgentRunManager& runs,
                                  const model::Event& event, const model::AgentConfig& listener) {
  // The project is the event's, not the listener's. For event e1 of type price.move with title Up
  // and content 5%, the source is "event:e1" and the goal begins "处理事件 [price.move]: Up".
  return runs.RunBackground(
      ctx, {.agent_id = listener.agent_id,
            .agent_name = listener.agent_name,
            .trigger_mode = model::AgentRunMode::kEventListen,
            .trigger_source = "event:" + event.event_id,
            .task_goal = fmt::format("处理事件 [{}]: {}\n\n事件内容: {}", event.event_type,
                                     event.title, event.content),
            .event_id = event.event_id,
            .config_id = listener.config_id,
            .project_id = agent::ParseProjectID(event.project_id)});
}

void MarkAssignmentFailed(const Context& ctx, const db::Database& db, uint64_t assignment_id,
                          std::string_view reason) {
  // Detached, so that the failure is still recorded when the caller's context has been cancelled.
  const auto marked =
      db.From<model::EventAssignment>(ctx.Detached())
          .WhereID(assignment_id)
          .Update({{"status", model::AssignmentStatus::kFailed}, {"error", reason}});
  if (!marked) {
    log::Error("coordinator: update assignment status failed",
               {{"error", marked.error()}, {"assignment_id", assignment_id}});
  }
}

void MarkHandOversFailed(const Context& ctx, const db::Database& db, std::string_view event_id,
                         std::string_view agent_id, std::string_view reason) {
  // The agent id is compared as stored, so callers must pass the spelling that the row was written
  // with. An update that matches no row is not logged.
  const auto marked =
      db.From<model::EventAssignment>(ctx.Detached())
          .Where("event_id = ? AND agent_id = ?", event_id, agent_id)
          .Update({{"status", model::AssignmentStatus::kFailed}, {"error", reason}});
  if (!marked) {
    log::Error("coordinator: update assignment error failed",
               {{"error", marked.error()}, {"event_id", event_id}, {"agent_id", agent_id}});
  }
}

void AnnounceAssignment(ws::Hub* hub, const model::Event& event, std::string_view agent_id) {
  if (hub == nullptr) return;
  hub->BroadcastEvent(
      "event_assigned",
      {{"event_id", event.event_id}, {"agent_id", agent_id}, {"priority", event.priority}},
      "event-coordinator");
}

}  // namespace loom::corvane::event
