#include "corvane/ws/hub.h"

#include <gtest/gtest.h>

#include "corvane/ws/channels.h"
#include "testing/basics/manual_clock.h"
#include "testing/dashboard/dashboard_viewer.h"

namespace loom::corvane::ws {
namespace {

class HubTest : public testing::Test {
 protected:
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
  EXPECT_FALSE(first.client()->TrySend("{}"));
  EXPECT_EQ(hub_.ClientCount(), 1);
}

TEST_F(HubTest, ChannelsReachSubscribersOnlyAndVanishWithThem) {
  const test::DashboardViewer subscriber(hub_);
  const test::DashboardViewer bystander(hub_);
  for (const char* channel : {"a", "a", "b"}) channels_.Subscribe(subscriber.client(), channel);
  channels_.Subscribe(bystander.client(), "b");

  channels_.Publish("a", "line", 1, "autoops");
  EXPECT_EQ(subscriber.Events("line").size(), 1U);
  EXPECT_TRUE(bystander.Events("line").empty());

  channels_.UnsubscribeAll(subscriber.client());
  EXPECT_EQ(channels_.ChannelCount(), 1U);
  EXPECT_TRUE(channels_.HasSubscriber(bystander.client(), "b"));
  channels_.Unsubscribe(bystander.client(), "b");
  EXPECT_EQ(channels_.ChannelCount(), 0U);
}

TEST_F(HubTest, AClientsSubscriptionsAreCountedUntilItLeavesThem) {
  const test::DashboardViewer viewer(hub_);
  const test::DashboardViewer bystander(hub_);
  ASSERT_TRUE(channels_.Subscribe(bystander.client(), "c", 1));
  for (const char* channel : {"a", "b", "a"}) {
    EXPECT_TRUE(channels_.Subscribe(viewer.client(), channel, 2)) << channel;
  }
  EXPECT_FALSE(channels_.Subscribe(viewer.client(), "c", 2));
  EXPECT_FALSE(channels_.HasSubscriber(viewer.client(), "c"));
  channels_.Unsubscribe(viewer.client(), "c");  // Another's: it frees no place.
  EXPECT_FALSE(channels_.Subscribe(viewer.client(), "c", 2));

  channels_.UnsubscribeAll(viewer.client());
  for (const char* channel : {"c", "d"}) {
    EXPECT_TRUE(channels_.Subscribe(viewer.client(), channel, 2)) << channel;
  }
  EXPECT_EQ(channels_.SubscriberCount("c"), 2U);
  EXPECT_EQ(channels_.ChannelCount(), 2U);
}

}  // namespace
}  // namespace loom::corvane::ws
