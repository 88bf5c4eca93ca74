#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/task/queue.h"
#include "base/task/task_group.h"
#include "corvane/config/row_room.h"
#include "corvane/event/event_publisher.h"
#include "corvane/event/subscribers.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::event {

// The source of the events that the engine raises for itself.
inline constexpr auto kInternalSource = "internal";
// The internal event by which the classifier hands a rated event to the coordinator.
inline constexpr auto kEventClassified = "event_classified";

// Stores each business event once, shows it on the dashboard and hands it to the subscribers, one
// event at a time, from construction until `Stop`. What a published event keeps counts against
// its project's bound, as `rows` weighs it. Thread-safe.
//
// The table is the truth and the queue only a shortcut: an unfinished event is handed over again
// and again, also after a restart, so a subscriber must bear seeing it twice.
class EventBus final : public EventPublisher {
 public:
  EventBus(db::Database db, const config::RowRoom& rows, ws::Hub& hub, Clock& clock);

  Result<void> Publish(const Context& ctx, model::Event& event) override;
  // The same for an event that is answered: gives its JSON value, its texts moved out of `event`.
  // A dashboard's frame of the event shares the value's text, rather than holding a copy of it.
  Result<Json> PublishAnswered(const Context& ctx, model::Event event);

  // The two halves of `Publish`, for an event that must be stored together with other changes.
  // `Store` gives whether the event is new; announce a new one once `tx` has been committed.
  static Result<bool> Store(const Context& ctx, const db::Database& tx, model::Event& event);
  void Announce(const model::Event& event);

  // The handlers of one event share 30 seconds.
  void Subscribe(const std::string& event_type, EventHandler handler);
  void SubscribeAll(EventHandler handler);

  // This and `UpdateEventStatus` fail with ErrorKind::kNotFound for an unknown id.
  Result<model::Event> GetEvent(const Context& ctx, std::string_view event_id) const;
  // Also writes `changes`, and stamps `processed_at` when the status is "processed".
  Result<void> UpdateEventStatus(const Context& ctx, std::string_view event_id,
                                 std::string_view status, db::Assignments changes = {});
  // Newest first, of all projects. A limit outside 1 to 200 is 50.
  Result<db::Paged<model::Event>> ListEvents(const Context& ctx, int64_t limit,
                                             int64_t offset) const;

  // Queues the oldest unfinished events that have not changed for 5 minutes; gives how many.
  Result<int64_t> RequeueStaleEvents(const Context& ctx);
  // Does so after a minute, and from then on every 10 minutes.
  void StartRequeueLoop();

  // Waits for the handlers of the current event. What is still queued, or is published later, waits
  // in the table for the next run.
  void Stop();

 private:
  static constexpr size_t kQueueCapacity = 512;
  // An event as it was announced, or the id of a stored one, which is read whole at its turn.
  using Delivery = std::variant<model::Event, std::string>;

  // Stores the event within its project's bound, and gives whether it is new.
  Result<bool> Keep(const Context& ctx, model::Event& event);
  // Hands a new event to the subscribers that hear of its type.
  void Hand(const model::Event& event);
  // Queues `event` for the subscribers, or logs that it is dropped for them.
  void Offer(model::Event event);
  void Dispatch(const Context& ctx);
  void RunRequeueLoop(const Context& ctx);
  void RequeueAndLog(const Context& ctx, std::string_view on_failure, std::string_view on_success);

  const db::Database db_;
  const config::RowRoom& rows_;
  ws::Hub& hub_;
  Clock& clock_;
  Subscribers subscribers_;
  Queue<Delivery> queue_{kQueueCapacity};
  TaskGroup tasks_{"event bus"};
};

}  // namespace loom::corvane::event
