#pragma once

#include <map>
#include <string>
#include <utility>

#include "corvane/event/dispatch/assignments.h"
#include "corvane/event/event_bus.h"

namespace loom::corvane::event {

// The assignments that wait for their agents to become idle.
class AssignmentQueue {
 public:
  AssignmentQueue(DispatchServices services, const EventBus& bus)
      : services_(std::move(services)), bus_(bus) {}

  // Starts or fails at most ten rows, oldest first, and starts at most one for each agent. Rows
  // that must wait do not count, so they hide no newer ones.
  void ProcessQueuedAssignments(const Context& ctx) const;

 private:
  // By project and agent; each holds only the names that start a run.
  using ListenerIndex = std::map<std::pair<std::string, std::string>, model::AgentConfig>;
  enum class Outcome { kStarted, kFailed, kWaits };

  Result<void> Scan(const Context& ctx, const db::Query<model::EventAssignment>& queued,
                    const ListenerIndex& listeners) const;
  Result<ListenerIndex> LoadListeners(const Context& ctx) const;
  Outcome Examine(const Context& ctx, const model::EventAssignment& row,
                  const ListenerIndex& listeners) const;
  Outcome Start(const Context& ctx, const model::EventAssignment& row, const model::Event& event,
                const model::AgentConfig& listener) const;
  Outcome Fail(const Context& ctx, const model::EventAssignment& row,
               std::string_view reason) const;
  bool AgentIdle(const Context& ctx, const std::string& agent_id,
                 std::string_view project_id) const;

  const DispatchServices services_;
  const EventBus& bus_;
};

}  // namespace loom::corvane::event
