#pragma once

#include "corvane/event/event_bus.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// /api/v1/events: the business events of the request's project.
class EventHandler {
 public:
  EventHandler(event::EventBus& bus, db::Database db) : bus_(bus), db_(std::move(db)) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> List(Request& request);
  Result<Reply> Create(Request& request);
  Result<Reply> Get(Request& request);
  Result<Reply> UpdateStatus(Request& request);
  Result<Reply> ListAssignments(Request& request);

  // The event that the path names. Another project's is as absent as an unknown one.
  Result<model::Event> OwnEvent(const Request& request) const;

  event::EventBus& bus_;
  const db::Database db_;
};

}  // namespace loom::corvane::handler
