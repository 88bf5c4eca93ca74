/*
 * Tests the hub and the channels with a clock that stands still, so that whole frames can be
 * compared as text. The hub delivers on its own task, so its tests wait for frames to come; a
 * channel sends within Publish, so its results are checked at once.
 */
#include "corvane/ws/hub.h"

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "base/http/websocket.h"
#include "corvane/ws/channels.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/dashboard/dashboard_viewer.h"

namespace loom::corvane::ws {
namespace {

// A socket that keeps the frames that it is sent, as they came.
class FrameRecorder final : public http::WebSocket {
 public:
  using http::WebSocket::TrySend;
  // Runs on the hub's task while the test reads the frames, hence the mutex. It accepts
  // everything, so no frame is dropped here.
  bool TrySend(http::SharedMessage frame) override {
    const std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
    return true;
  }
  void Close() override {}
  void Abort() override {}
  void SetReadTimeout(Duration /*timeout*/) override {}

  // The nth frame, once it has come.
  http::SharedMessage Await(size_t n) const {
    const auto count = [&] {
      const std::lock_guard lock(mutex_);
      return frames_.size();
    };
    // If the frame does not come in time, the test is marked as failed and an empty message is
    // returned, instead of reading past the end.
    EXPECT_TRUE(test::Eventually([&] { return count() > n; }));
    const std::lock_guard lock(mutex_);
    return n < frames_.size() ? frames_[n] : http::SharedMessage();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<http::SharedMessage> frames_;
};

class HubTest : public testing::Test {
 protected:
  // Declared before the hub and the channels, which keep references to it. Its 1700000000 seconds
  // appear in the frames as 1700000000000 milliseconds.
  test::ManualClock clock_{Time::FromUnix(1700000000)};
  Hub hub_{clock_};
  Channels channels_{clock_};
};

TEST_F(HubTest, BroadcastsStampedEventsToEveryClient) {
  const test::DashboardViewer first(hub_);
  const test::DashboardViewer second(hub_);
  hub_.BroadcastEvent("tick", nullptr, "clock");
  for (const auto* viewer : {&first, &second}) {
    EXPECT_EQ(viewer->Await("tick").Encode(),
              R"({"type":"tick","data":null,"timestamp":1700000000000,"source":"clock"})");
  }
  hub_.Unregister(first.client());
  // Unregister also closed the client, so a frame sent to it directly is refused.
  EXPECT_FALSE(first.client()->TrySend("{}"));
  EXPECT_EQ(hub_.ClientCount(), 1);
}

// The value given back is the text of the frame, which every client shares; the frame is what a
// broadcast of the data gives, escapes and all.
TEST_F(HubTest, ABroadcastSharesItsTextWithTheValueThatItGivesBack) {
  // Over a megabyte of text, ending in a newline, a quote, a byte that is not valid UTF-8 and a
  // Chinese character, so that escaping is tested along with sharing.
  const Json data{{"id", 7}, {"content", std::string(1 << 20, 'x') + "\n\"\xff中"}, {"n", nullptr}};
  EXPECT_EQ(hub_.BroadcastShared("t", data, "s"), data);  // unseen: the value itself
  EXPECT_TRUE(hub_.BroadcastShared("t", data, "s").IsObject());

  const auto recorder = std::make_shared<FrameRecorder>();
  const auto client = std::make_shared<Client>(ClientType::kFrontend, recorder);
  hub_.Register(client);
  const test::DashboardViewer viewer(hub_);
  Json given = hub_.BroadcastShared("t", data, "s");
  // The same data sent the plain way, for comparison: the recorder's frame 0 is the shared one and
  // frame 1 this one.
  hub_.BroadcastEvent("t", data, "s");
  EXPECT_EQ(given.Encode(), data.Encode());

  const http::SharedMessage shared = recorder->Await(0);
  const std::string expected =
      R"({"type":"t","data":)" + data.Encode() + R"(,"timestamp":1700000000000,"source":"s"})";
  // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, does not print both texts on failure.
  EXPECT_TRUE(shared.Text() == expected);
  EXPECT_TRUE(recorder->Await(1).Text() == expected);
  ASSERT_TRUE(test::Eventually([&] { return viewer.Frames("t").size() == 2; }));
  EXPECT_TRUE(viewer.Frames("t").front() == expected);

  const auto parts = std::move(given).EncodeInParts();
  ASSERT_EQ(parts.size(), 1U);
  EXPECT_EQ(std::ranges::count(shared.parts(), parts.front()), 1);
  hub_.Unregister(client);
}

TEST_F(HubTest, ChannelsReachSubscribersOnlyAndVanishWithThem) {
  const test::DashboardViewer subscriber(hub_);
  const test::DashboardViewer bystander(hub_);
  // `a` comes twice, but a channel holds a client once, so the single event published below
  // arrives once.
  for (const char* channel : {"a", "a", "b"}) channels_.Subscribe(subscriber.client(), channel);
  channels_.Subscribe(bystander.client(), "b");

  channels_.Publish("a", "line", 1, "autoops");
  EXPECT_EQ(subscriber.Events("line").size(), 1U);
  EXPECT_TRUE(bystander.Events("line").empty());

  channels_.UnsubscribeAll(subscriber.client());
  // `a` lost its only subscriber and is gone; `b` remains for the bystander.
  EXPECT_EQ(channels_.ChannelCount(), 1U);
  EXPECT_TRUE(channels_.HasSubscriber(bystander.client(), "b"));
  channels_.Unsubscribe(bystander.client(), "b");
  EXPECT_EQ(channels_.ChannelCount(), 0U);
}

TEST_F(HubTest, AClientsSubscriptionsAreCountedUntilItLeavesThem) {
  const test::DashboardViewer viewer(hub_);
  const test::DashboardViewer bystander(hub_);
  // Keeps `c` in existence, so the refusals below come from the viewer's own count and not from a
  // missing channel.
  ASSERT_TRUE(channels_.Subscribe(bystander.client(), "c", 1));
  // With a limit of 2, `a` and `b` fill both places; the second `a` takes no new one and is
  // accepted.
  for (const char* channel : {"a", "b", "a"}) {
    EXPECT_TRUE(channels_.Subscribe(viewer.client(), channel, 2)) << channel;
  }
  EXPECT_FALSE(channels_.Subscribe(viewer.client(), "c", 2));
  EXPECT_FALSE(channels_.HasSubscriber(viewer.client(), "c"));
  channels_.Unsubscribe(viewer.client(), "c");  // Another's: it frees no place.
  EXPECT_FALSE(channels_.Subscribe(viewer.client(), "c", 2));

  // Brings the count back to nothing, so `c` and `d` both fit. `a` and `b` vanish with their only
  // subscriber, which leaves two channels at the end.
  channels_.UnsubscribeAll(viewer.client());
  for (const char* channel : {"c", "d"}) {
    EXPECT_TRUE(channels_.Subscribe(viewer.client(), channel, 2)) << channel;
  }
  EXPECT_EQ(channels_.SubscriberCount("c"), 2U);
  EXPECT_EQ(channels_.ChannelCount(), 2U);
}

}  // namespace
}  // namespace loom::corvane::ws
