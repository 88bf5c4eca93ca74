/*
 * Keeps the handlers by event type and for all events, and calls them one after another on the
 * caller's thread. One mutex guards both lists, but is not held while a handler runs.
 */
#include "corvane/event/subscribers.h"

#include "base/log/log.h"
#include "base/task/crash_guard.h"

namespace loom::corvane::event {

void Subscribers::Add(const std::string& event_type, EventHandler handler) {
  const std::lock_guard lock(mutex_);
  by_type_[event_type].push_back(std::move(handler));
}

void Subscribers::AddForAll(EventHandler handler) {
  const std::lock_guard lock(mutex_);
  for_all_.push_back(std::move(handler));
}

void Subscribers::Notify(const Context& ctx, const model::Event& event) const {
  std::vector<EventHandler> of_type;
  std::vector<EventHandler> for_all;
  {
    // The lists are copied so that the lock is free before the first call: a handler that
    // subscribes would otherwise lock the same mutex twice. What it adds is heard from the next
    // event on.
    const std::lock_guard lock(mutex_);
    if (by_type_.contains(event.event_type)) of_type = by_type_.at(event.event_type);
    for_all = for_all_;
  }

  const auto call = [&](const EventHandler& handler) {
    // Turns an exception into a failed result, so that the loops below go on.
    return GuardCrash([&] { return handler(ctx, event); });
  };
  for (const EventHandler& handler : of_type) {
    log::ErrorIfFailed(call(handler), "event handler error",
                       {{"event_type", event.event_type}, {"event_id", event.id}});
  }
  for (const EventHandler& handler : for_all) {
    log::ErrorIfFailed(call(handler), "event all-handler error", {{"event_id", event.id}});
  }
}

bool Subscribers::Want(std::string_view event_type) const {
  const std::lock_guard lock(mutex_);
  // `Add` makes a type's entry together with its first handler, so an entry is never empty.
  return !for_all_.empty() || by_type_.contains(event_type);
}

}  // namespace loom::corvane::event
