#pragma once

#include <map>
#include <span>
#include <string>

#include "base/task/task_group.h"
#include "corvane/event/classifier/classification.h"
#include "corvane/event/event_bus.h"

namespace loom::corvane::event {

// Has a model rate the oldest pending events, and passes each on as an `event_classified` event.
class EventAgent {
 public:
  EventAgent(db::Database db, llm::Gateway& llm, EventBus& bus, Clock& clock)
      : db_(std::move(db)), llm_(llm), bus_(bus), clock_(clock) {}

  // Runs a pass every 30 seconds.
  void Start();
  // Lets the current pass finish.
  void Stop();

  // One pass, never beside another. Fails only when the events cannot be read.
  Result<void> ProcessBatch(const Context& ctx);

 private:
  // Gives how many of the events were classified.
  int ProcessGroup(const Context& ctx, std::span<const model::Event> group);
  bool Apply(const Context& ctx, const model::Event& event, const Classification& rating);
  Result<void> UpdateEventClassification(const Context& ctx, const model::Event& event,
                                         const Classification& rating);
  // Gives the event up once too many answers about it were of no use, since each one is paid for.
  void CountUnusableAnswer(const Context& ctx, const model::Event& event, const Error& why);
  void MarkIgnored(const Context& ctx, const model::Event& event, std::string_view reason);

  const db::Database db_;
  llm::Gateway& llm_;
  EventBus& bus_;
  Clock& clock_;
  std::map<std::string, int> unusable_answers_;  // By event id.
  TaskGroup tasks_{"event classifier"};
};

}  // namespace loom::corvane::event
