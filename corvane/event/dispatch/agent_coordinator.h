#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/task/task_group.h"
#include "corvane/event/dispatch/assignment_queue.h"

namespace loom::corvane::event {

// Turns classified events into the work of the agents that listen for them. Every event that it
// handles ends as processed or ignored, with the reason. Stop the bus before destroying it.
class AgentCoordinator {
 public:
  AgentCoordinator(DispatchServices services, EventBus& bus, Clock& clock)
      : services_(std::move(services)), bus_(bus), clock_(clock) {}

  // Subscribes to the bus, and scans the queue every 30 seconds.
  void Start();
  // Lets the current scan finish.
  void Stop();

  // Fails when the store does; the bus then offers `classified` again later.
  Result<void> HandleClassifiedEvent(const Context& ctx, const model::Event& classified) const;

  const AssignmentQueue& queue() const { return queue_; }

 private:
  using Configs = std::vector<model::AgentConfig>;

  // Does nothing for an event that already has an outcome.
  Result<void> Dispatch(const Context& ctx, const model::Event& event) const;
  bool AlreadySettled(const Context& ctx, const model::Event& event) const;
  Result<Configs> LoadEventListenConfigs(const Context& ctx, const model::Event& event) const;
  // Closes the event when there are none.
  Configs MatchListeners(const Context& ctx, const model::Event& event, Configs listeners) const;
  // Gives the agents that took the event, executives last.
  std::vector<std::string> Offer(const Context& ctx, const model::Event& event,
                                 const Configs& listeners) const;
  void RecordTakers(const Context& ctx, const model::Event& event,
                    const std::vector<std::string>& takers) const;

  void Ignore(const Context& ctx, const model::Event& event, std::string_view reason) const;
  void FinishEventDispatch(const Context& ctx, const model::Event& event, std::string_view status,
                           std::string_view reason) const;

  const DispatchServices services_;
  EventBus& bus_;
  Clock& clock_;
  const AssignmentQueue queue_{services_, bus_};
  TaskGroup tasks_{"event coordinator"};
};

}  // namespace loom::corvane::event
