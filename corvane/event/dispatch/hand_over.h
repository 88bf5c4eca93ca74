#pragma once

#include <string>
#include <string_view>

#include "corvane/event/dispatch/assignments.h"

namespace loom::corvane::event {

// The offer of one event to one listener. Whatever comes of it leaves an assignment row. Borrows
// all its arguments.
class HandOver {
 public:
  HandOver(const Context& ctx, const DispatchServices& services, const model::Event& event,
           const model::AgentConfig& listener);

  // Both give whether the agent took the event.

  // Starts a run now or queues one, by the agent's state and the event's priority.
  bool AssignToAgent() const;
  // Always queues.
  bool NotifyExecutive() const;

  const std::string& agent_id() const { return agent_id_; }

 private:
  // The agent's state, once it is an employee on duty. The error is the reason to reject.
  Result<std::string> ReadyAgent() const;
  Result<void> CheckEmployment() const;

  bool ExecuteAgent(std::string_view mode) const;
  bool Enqueue(std::string_view on_failure) const;
  void RejectDispatch(const std::string& reason) const;
  Result<uint64_t> CreateAssignmentRow(model::EventAssignment row) const;
  void LogLostRow(std::string_view message, const Error& error) const;

  const Context& ctx_;
  const DispatchServices& services_;
  const model::Event& event_;
  const model::AgentConfig& listener_;
  const std::string agent_id_;
};

}  // namespace loom::corvane::event
