#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/model/event.h"

namespace loom::corvane::event {

using EventHandler = std::function<Result<void>(const Context&, const model::Event&)>;

// Who wants to hear of which events. Thread-safe; a handler may itself subscribe.
class Subscribers {
 public:
  void Add(const std::string& event_type, EventHandler handler);
  void AddForAll(EventHandler handler);

  // Calls the handlers of the event's type, then those of all events, each in the order of
  // subscription. One that fails is logged and holds up no other.
  void Notify(const Context& ctx, const model::Event& event) const;
  // Whether `Notify` would call any handler for an event of this type.
  bool Want(std::string_view event_type) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<EventHandler>, std::less<>> by_type_;
  std::vector<EventHandler> for_all_;
};

}  // namespace loom::corvane::event
