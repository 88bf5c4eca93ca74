/*
 * Stores events, shows them to dashboards through the hub and hands them to subscribers through a
 * queue in memory. Publish and PublishAnswered store an event before anyone hears of it; the
 * Dispatch task then takes deliveries from the queue and notifies the subscribers. A delivery is
 * either a whole event, just published, or the id of a stale one that RequeueStaleEvents found in
 * the database. A full queue therefore costs a delivery but not the event, which a later scan can
 * offer again while it is pending or processing.
 */
#include "corvane/event/event_bus.h"

#include <optional>
#include <utility>

#include "base/crypto/random.h"
#include "base/log/log.h"

namespace loom::corvane::event {
namespace {

using model::Event, model::EventStatus;

constexpr std::string_view kDashboardSource = "event-bus";
// Covers one delivery, including the read of a requeued event.
constexpr Duration kHandlingLimit = 30s;

// Together with the interval below, scans come about 1, 11 and 21 minutes after the loop starts,
// plus the time that the scans take.
constexpr Duration kFirstRequeueDelay = 1min;
constexpr Duration kRequeueInterval = 10min;
constexpr Duration kStaleAfter = 5min;
constexpr int64_t kRequeueBatch = 256;

constexpr int64_t kDefaultListLimit = 50;
constexpr int64_t kMaxListLimit = 200;

}  // namespace

EventBus::EventBus(db::Database db, const config::RowRoom& rows, ws::Hub& hub, Clock& clock)
    : db_(std::move(db)), rows_(rows), hub_(hub), clock_(clock) {
  // Runs from construction on, so published events are delivered even without StartRequeueLoop,
  // which only adds the scans.
  tasks_.Spawn([this](const Context& ctx) { Dispatch(ctx); });
}

Result<void> EventBus::Publish(const Context& ctx, Event& event) {
  // A duplicate is a success too, but is neither shown nor handed on again.
  if (TRY(Keep(ctx, event))) Announce(event);
  return {};
}

Result<Json> EventBus::PublishAnswered(const Context& ctx, Event event) {
  // The answer for a duplicate is built from the argument; the row stored earlier is not read.
  if (!TRY(Keep(ctx, event))) return Json(std::move(event));
  // Announced before any subscriber hears of it, as Publish does, so that no change that a
  // subscriber makes reaches a dashboard ahead of the event; the copy that they are handed is
  // taken first, as the texts then move into the answer.
  std::optional<Event> handed;
  if (subscribers_.Want(event.event_type)) handed = event;
  Json answer = hub_.BroadcastShared("event_received", Json(std::move(event)), kDashboardSource);
  if (handed) Offer(*std::move(handed));
  return answer;
}

Result<bool> EventBus::Keep(const Context& ctx, Event& event) {
  const uint64_t sent = event.source_event_id.size() + event.title.size() + event.content.size() +
                        event.raw_payload.size() + event.process_result.size();
  // Set from inside the callback, which itself can only return success or an error. It stays false
  // for a duplicate.
  bool stored = false;
  TRY(rows_.Keep(ctx, event.project_id, sent, [&]() -> Result<void> {
    stored = TRY(Store(ctx, db_, event));
    return {};
  }));
  return stored;
}

Result<bool> EventBus::Store(const Context& ctx, const db::Database& tx, Event& event) {
  if (event.event_id.empty()) event.event_id = crypto::NewUuid();
  // Without the sender's own id a repeat cannot be told from a new event, so such events, and all
  // internal ones, are always inserted. Otherwise a second event that breaks the unique index
  // gives false.
  if (event.source == kInternalSource || event.source_event_id.empty()) {
    TRY(tx.Create(ctx, event));
    return true;
  }
  if (TRY(tx.CreateIfAbsent(ctx, event))) return true;
  log::Debug("event duplicated (unique index), skipped",
             {{"source", event.source}, {"source_event_id", event.source_event_id}});
  return false;
}

void EventBus::Announce(const Event& event) {
  hub_.BroadcastRecord("event_received", event, kDashboardSource);
  Hand(event);
}

void EventBus::Hand(const Event& event) {
  // Its texts may be long: it is copied for the subscribers only where one would hear of it.
  if (subscribers_.Want(event.event_type)) Offer(event);
}

void EventBus::Offer(Event event) {
  // Taken before the event is moved into the queue, as the warning below still needs them.
  const auto id = event.id;
  std::string type = event.event_type;
  if (queue_.TrySend(std::move(event))) return;
  log::Warn("dispatch channel full, event dropped for subscribers (already persisted)",
            {{"event_id", id}, {"event_type", type}});
}

void EventBus::Subscribe(const std::string& event_type, EventHandler handler) {
  subscribers_.Add(event_type, std::move(handler));
}

void EventBus::SubscribeAll(EventHandler handler) { subscribers_.AddForAll(std::move(handler)); }

Result<Event> EventBus::GetEvent(const Context& ctx, std::string_view event_id) const {
  return db_.From<Event>(ctx).Where("event_id = ?", event_id).First();
}

Result<void> EventBus::UpdateEventStatus(const Context& ctx, std::string_view event_id,
                                         std::string_view status, db::Assignments changes) {
  changes.push_back({"status", status});
  if (status == EventStatus::kProcessed) changes.push_back({"processed_at", db_.Now()});
  const int64_t rows = TRY(db_.From<Event>(ctx).Where("event_id = ?", event_id).Update(changes));
  // No row means an unknown event: the caller gets an error and dashboards hear nothing.
  if (rows == 0) return db::RecordNotFound();

  hub_.BroadcastEvent("event_updated", {{"event_id", event_id}, {"status", status}},
                      kDashboardSource);
  log::Info("event status updated", {{"event_id", event_id}, {"status", status}});
  return {};
}

Result<db::Paged<Event>> EventBus::ListEvents(const Context& ctx, int64_t limit,
                                              int64_t offset) const {
  // A limit out of range falls back to the default instead of being cut to the maximum: 200 stays
  // 200, but 201 and 0 both become 50.
  if (limit < 1 || limit > kMaxListLimit) limit = kDefaultListLimit;
  // The id breaks ties between equal creation times, so that pages neither repeat nor skip such
  // events.
  const auto events = db_.From<Event>(ctx).Order("created_at DESC, id DESC");
  const int64_t total = TRY(events.Count());
  auto page = TRY(events.Limit(limit).Offset(offset).Find());
  return db::Paged<Event>{std::move(page), total};
}

// Gives how many ids were queued. The rows are not touched, so an event that nobody settles or
// updates is found again by the next scan. At 12:00 it picks rows last changed before 11:55.
Result<int64_t> EventBus::RequeueStaleEvents(const Context& ctx) {
  // An event's content and payload are its sender's and may be long, and a batch of them may wait
  // long for the subscribers: the queue holds their ids, and each is read whole at its turn.
  auto stale = TRY(db_.From<Event>(ctx)
                       .Where("status IN (?, ?)", EventStatus::kPending, EventStatus::kProcessing)
                       .Where("updated_at < ?", clock_.Now() - kStaleAfter)
                       .Order("created_at, id")
                       .Limit(kRequeueBatch)
                       .Pluck<std::string>("event_id"));
  int64_t queued = 0;
  for (std::string& event_id : stale) {
    // The queue is full, so the rest would fail as well. They stay stale in the store for a later
    // scan.
    if (!queue_.TrySend(std::move(event_id))) break;
    ++queued;
  }
  return queued;
}

void EventBus::StartRequeueLoop() {
  tasks_.Spawn([this](const Context& ctx) { RunRequeueLoop(ctx); });
}

void EventBus::Stop() {
  // Has to come before the wait, since both loops run until their context is cancelled.
  tasks_.Cancel();
  tasks_.Wait();
}

void EventBus::Dispatch(const Context& ctx) {
  while (auto delivery = queue_.Receive(ctx)) {
    // Detached, so that a stop does not leave an event half handled.
    const Canceller pass(ctx.Detached().WithTimeout(kHandlingLimit, clock_));
    if (const Event* event = std::get_if<Event>(&*delivery)) {
      subscribers_.Notify(pass.context(), *event);
      continue;
    }
    // The event may have been settled since the scan queued its id. That is not checked here, so a
    // subscriber has to expect events that already have an outcome.
    const std::string& event_id = std::get<std::string>(*delivery);
    const auto stored = GetEvent(pass.context(), event_id);
    if (log::WarnIfFailed(stored, "event bus: requeued event could not be read",
                          {{"event_id", event_id}})) {
      subscribers_.Notify(pass.context(), *stored);
    }
  }
}

void EventBus::RunRequeueLoop(const Context& ctx) {
  // A sleep that is cut short by cancellation gives false, which ends the loop without another
  // scan.
  if (!clock_.Sleep(ctx, kFirstRequeueDelay)) return;
  RequeueAndLog(ctx, "event bus: startup requeue failed", "event bus: startup requeue done");
  while (clock_.Sleep(ctx, kRequeueInterval)) {
    RequeueAndLog(ctx, "event bus: requeue scan failed", "event bus: requeued stale events");
  }
}

void EventBus::RequeueAndLog(const Context& ctx, std::string_view on_failure,
                             std::string_view on_success) {
  const auto queued = RequeueStaleEvents(ctx);
  // A scan that found nothing to queue leaves no log entry.
  if (log::WarnIfFailed(queued, on_failure) && *queued > 0) {
    log::Info(on_success, {{"requeued", *queued}});
  }
}

}  // namespace loom::corvane::event
