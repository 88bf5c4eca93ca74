/*
 * Drives an event bus over a test database, with a dashboard viewer on its hub and a clock that
 * the tests move by hand. Handlers run apart from the test's own thread, so they report through
 * the queue `heard`, and a test waits for a report or a dashboard frame before it checks anything.
 * A test subscribes before it publishes, as an event that no handler wants is not queued. Since
 * events are handed over one at a time and in order, a later event serves as proof that nothing
 * unexpected came before it.
 */
#include "corvane/event/event_bus.h"

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/engine_database/engine_database.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::event {
namespace {

using model::Event, model::EventStatus;

class EventBusTest : public ::testing::Test {
 protected:
  // Gives back the copy that the bus filled in, so that a test can read its `event_id`, or see
  // from an `id` of 0 that it was already stored.
  Event Publish(Event event) {
    MUST(bus.Publish(ctx, event));
    return event;
  }

  // A handler that reports `tag` and the title of each event.
  EventHandler Listener(const std::string& tag = "") {
    // `tag` is captured by value, because the bus keeps the handler long after the argument is
    // gone.
    return [this, tag](const Context&, const Event& event) -> Result<void> {
      heard.TrySend(tag + event.title);
      return {};
    };
  }
  // A report that does not come reads as "<nothing>", so the comparison fails instead of the test
  // hanging.
  std::string NextHeard() { return heard.Receive(ctx.WithTimeout(30s)).value_or("<nothing>"); }

  const Context ctx = Context::Background();
  const test::LogCapture logs;
  test::ManualClock clock;
  test::EngineDatabase db{{.clock = &clock}};
  ws::Hub hub{clock};
  const test::DashboardViewer dashboard{hub};
  Queue<std::string> heard{1000};
  // Declared last and so destroyed first, while the hub, the clock and the queue that its handlers
  // use still exist.
  EventBus bus{db, config::RowRoom::Unbounded(), hub, clock};
};

TEST_F(EventBusTest, SimultaneousPublicationsOfAnOutsideEventCountOnce) {
  bus.SubscribeAll(Listener());
  std::atomic<int> stored = 0;
  TaskGroup publishers("publishers");
  for (int i = 0; i < 8; ++i) {
    publishers.Spawn([&](const Context&) {
      Event event{.source = "slack", .source_event_id = "m1", .title = "once"};
      EXPECT_OK(bus.Publish(ctx, event));
      // A duplicate also succeeds but keeps the id 0, so this counts the publications that stored
      // a row.
      if (event.id != 0) ++stored;
    });
  }
  publishers.Wait();
  // A marker: heard right after "once", it shows that no second "once" was queued between them.
  const Event last = Publish({.source = "slack", .title = "last"});
  // Its frame follows those of both publications, so once it has arrived the list of
  // "event_received" frames is complete.
  MUST(bus.UpdateEventStatus(ctx, last.event_id, EventStatus::kIgnored));

  EXPECT_EQ(stored, 1);
  EXPECT_EQ(NextHeard(), "once");
  EXPECT_EQ(NextHeard(), "last");
  dashboard.Await("event_updated");
  const auto announced = dashboard.Events("event_received");
  ASSERT_EQ(announced.size(), 2);
  EXPECT_EQ(announced[0]["source"], "event-bus");
  EXPECT_EQ(announced[0]["data"]["status"], "pending");
  EXPECT_EQ(announced[0]["data"]["priority"], "normal");
  EXPECT_EQ(announced[0]["data"]["assigned_agents"], Json::Array());
}

// What a subscriber makes of an answered event reaches the dashboards after the event itself,
// however long the event takes to be made into its frame; and a type that nobody hears is handed
// to nobody.
TEST_F(EventBusTest, AnAnsweredEventIsAnnouncedBeforeItsSubscribersHearOfIt) {
  bus.Subscribe("mail", [this](const Context& pass, const Event& event) -> Result<void> {
    return bus.UpdateEventStatus(pass, event.event_id, EventStatus::kProcessing);
  });
  bus.Subscribe("note", Listener());
  // JSON writes a newline as two characters, so these 8,388,608 bytes become 16,777,216 in the
  // frame. That gives the subscriber time to overtake the announcement if the order were not kept.
  const std::string content(8 << 20, '\n');  // long to escape
  const Json answered =
      MUST(bus.PublishAnswered(ctx, {.source = "slack", .event_type = "mail", .content = content}));
  EXPECT_EQ(MUST(Json::Parse(answered.Encode()))["content"].String(), content);
  ASSERT_FALSE(dashboard.Await("event_updated").IsNull());
  EXPECT_EQ(dashboard.Types(), (std::vector<std::string>{"event_received", "event_updated"}));
  EXPECT_EQ(dashboard.Events("event_received")[0]["data"]["content"].String(), content);

  // Published before the "note" event, so it would be heard first if the bus handed it to that
  // listener.
  MUST(bus.PublishAnswered(ctx, {.source = "slack", .event_type = "lead", .title = "unheard"}));
  MUST(bus.PublishAnswered(ctx, {.source = "slack", .event_type = "note", .title = "heard"}));
  EXPECT_EQ(NextHeard(), "heard");
}

TEST_F(EventBusTest, OnlyAnOutsideEventMayClashQuietly) {
  const std::string taken = Publish({.source = "slack"}).event_id;
  // The id is taken, but an outside source with a `source_event_id` makes the clash count as a
  // repeat: success, with nothing stored.
  EXPECT_EQ(Publish({.event_id = taken, .source = "slack", .source_event_id = "m1"}).id, 0);

  // The first lacks a `source_event_id` and the second is internal, so neither can pass for a
  // repeat from outside and both must fail.
  for (Event clash : {Event{.event_id = taken, .source = "slack"},
                      Event{.event_id = taken, .source = "internal", .source_event_id = "m1"}}) {
    EXPECT_FALSE(bus.Publish(ctx, clash)) << clash.source;
  }
}

TEST_F(EventBusTest, HandlersOfTheTypeComeFirstAndFailuresStopNobody) {
  // Throws rather than returning an error, to show that an exception is also caught and logged,
  // and that the next handler still runs.
  bus.SubscribeAll([](const Context&, const Event&) -> Result<void> { throw std::bad_cast(); });
  bus.SubscribeAll(Listener("all "));
  bus.Subscribe("mail", [](const Context&, const Event&) -> Result<void> { return Errorf("no"); });
  bus.Subscribe("mail", Listener("mail "));

  Publish({.event_type = "mail", .title = "1"});
  Publish({.event_type = "chat", .title = "2"});

  for (const auto* expected : {"mail 1", "all 1", "all 2"}) EXPECT_EQ(NextHeard(), expected);
  // The "mail" event fails once in its type's handler and once in the one for all; "chat" has no
  // handler of its type and fails just in the latter. That makes 1 and 2.
  EXPECT_EQ(logs.Count("event handler error"), 1);
  EXPECT_EQ(logs.Count("event all-handler error"), 2);
}

TEST_F(EventBusTest, ASlowHandlerUsesUpTheEventsTimeButHoldsNoPublisher) {
  bus.Subscribe("slow", Listener());
  // Holds the event until its time is up, then succeeds. The handler after it gets the same spent
  // context, so its check is the one failure counted at the end.
  bus.Subscribe("slow", [](const Context& pass, const Event&) -> Result<void> {
    pass.Wait();
    return {};
  });
  bus.Subscribe("slow", [](const Context& pass, const Event&) { return pass.Check(); });
  Publish({.event_type = "slow", .title = "begun"});
  // Now the event has left the queue and its handlers keep the bus busy, so all 512 places are
  // free and none is emptied during the loops below.
  EXPECT_EQ(NextHeard(), "begun");

  // Events that no handler hears of are not queued; the others wait, as many as the queue holds.
  for (int i = 0; i < 513; ++i) Publish({.event_type = "unheard"});
  EXPECT_EQ(logs.Count("dispatch channel full"), 0);
  bus.Subscribe("queued", [](const Context&, const Event&) -> Result<void> { return {}; });
  // 512 of these fill the queue and the 513th is dropped for the subscribers, though still stored:
  // 1 + 513 + 513 = 1027 rows.
  for (int i = 0; i < 513; ++i) Publish({.event_type = "queued"});
  EXPECT_EQ(logs.Count("dispatch channel full"), 1);
  const auto listed = MUST(bus.ListEvents(ctx, 201, 0));
  EXPECT_EQ(listed.total, 1027);
  EXPECT_EQ(listed.list.size(), 50);

  // Ends the 30 seconds that the handlers share and so releases the waiting one. `Stop` then waits
  // for the last handler, so the log is complete when it is counted.
  clock.Advance(30s);
  bus.Stop();
  EXPECT_EQ(logs.Count("event handler error"), 1);
}

TEST_F(EventBusTest, RequeuesUnfinishedEventsOnceTheyAreStale) {
  // Writes straight to the table, past the bus, so that the rows have a chosen age and nothing has
  // queued them yet.
  const auto left_behind = [&](const std::string& title, const char* status, Duration age) {
    const Time then = clock.Now() - age;
    MUST(db.Create(ctx, Event{.event_id = title,
                              .title = title,
                              .content = title + " 的内容",
                              .status = status,
                              .created_at = then,
                              .updated_at = then}));
  };
  left_behind("recent", EventStatus::kPending, 3min);
  left_behind("stale", EventStatus::kProcessing, 5min);
  left_behind("done", EventStatus::kProcessed, 60min);
  left_behind("deleted", EventStatus::kPending, 5min);  // After "stale", which deletes it.
  // Handed over whole, as the table holds it at its turn.
  // Deleted before "stale" is heard, so that no later scan finds it again.
  bus.SubscribeAll([this](const Context&, const Event& event) -> Result<void> {
    if (event.title == "stale") {
      MUST(db.From<Event>(ctx).Where("event_id = 'deleted'").Delete());
    }
    heard.TrySend(event.content);
    return {};
  });
  bus.StartRequeueLoop();

  // The loop must have set its timer before the clock moves, or the minute would pass without
  // waking it.
  ASSERT_TRUE(clock.AwaitTimers());
  // "recent" is now 4 minutes old and stays out; "stale" and "deleted" are 6 and are queued, the 2
  // that the startup log reports.
  clock.Advance(1min);
  EXPECT_EQ(NextHeard(), "stale 的内容");

  ASSERT_TRUE(clock.AdvanceUntil(10min, [&] { return logs.Contains("requeued stale events"); }));
  // The handler left its status at "processing", so "stale" is found again, ahead of "recent",
  // which is past 5 minutes by now.
  EXPECT_EQ(NextHeard(), "stale 的内容");
  EXPECT_EQ(NextHeard(), "recent 的内容");
  EXPECT_EQ(logs.Find("startup requeue done").value().fields["requeued"], "2");
  EXPECT_EQ(logs.Count("requeued event could not be read"), 1);
}

TEST_F(EventBusTest, OnlyProcessedStampsTheEvent) {
  const std::string id = Publish({}).event_id;

  MUST(bus.UpdateEventStatus(ctx, id, EventStatus::kIgnored, {{"process_result", "spam"}}));
  // Compares the whole of the data, so it also shows that the extra `process_result` is not sent
  // to the dashboards.
  EXPECT_EQ(dashboard.Await("event_updated")["data"],
            Json({{"event_id", id}, {"status", "ignored"}}));
  EXPECT_EQ(MUST(bus.GetEvent(ctx, id)).process_result, "spam");
  EXPECT_FALSE(MUST(bus.GetEvent(ctx, id)).processed_at);

  MUST(bus.UpdateEventStatus(ctx, id, EventStatus::kProcessed));
  EXPECT_EQ(MUST(bus.GetEvent(ctx, id)).processed_at, clock.Now());

  EXPECT_TRUE(
      bus.UpdateEventStatus(ctx, "x", EventStatus::kIgnored).error().Is(ErrorKind::kNotFound));
}

}  // namespace
}  // namespace loom::corvane::event
