#pragma once

#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/agent/runtime/runs/coordinator.h"
#include "corvane/agent/runtime/runs/run_manager.h"
#include "corvane/model/event.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::event {

// What it takes to put an agent to work on an event.
struct DispatchServices {
  db::Database db;
  agent::AgentRunManager& runs;
  agent::AgentCoordinator& agents;
  ws::Hub* hub = nullptr;  // Optional: hears of each hand-over.
};

// The enabled configurations that wait for events, in all projects.
db::Query<model::AgentConfig> Listeners(const Context& ctx, const db::Database& db);

// Starts the listener's run on the event and gives the run's id.
Result<std::string> StartEventRun(const Context& ctx, agent::AgentRunManager& runs,
                                  const model::Event& event, const model::AgentConfig& listener);

// A failure to record this is only logged.
void MarkAssignmentFailed(const Context& ctx, const db::Database& db, uint64_t assignment_id,
                          std::string_view reason);
// The same for every row that hands this event to this agent, whatever its status, for a run
// that could not start.
void MarkHandOversFailed(const Context& ctx, const db::Database& db, std::string_view event_id,
                         std::string_view agent_id, std::string_view reason);

void AnnounceAssignment(ws::Hub* hub, const model::Event& event, std::string_view agent_id);

}  // namespace loom::corvane::event
