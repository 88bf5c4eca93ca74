/*
 * Runs the provider against a loopback server for a caller that is cancelled from the start:
 * creating, querying and terminating still go through, while waiting does not.
 */
#include "platform/cloud/tencent_provider.h"

#include "testing/basics/assertions.h"
#include "testing/loopback/loopback_server.h"

namespace loom::platform::cloud {
namespace {

TEST(TencentCloud, ACallRunsToItsAnswerWhenItsCallerHasGone) {
  test::LoopbackServer cloud;
  const Json machine{{"InstanceState", "RUNNING"}};
  // One canned reply serves every call: InstanceIdSet gives the creation its ID, InstanceSet gives
  // the query its state.
  cloud.On(
      "POST /",
      Json{{"Response",
            {{"InstanceIdSet", Json::Array({"ins-1"})}, {"InstanceSet", Json::Array({machine})}}}});
  const TencentCloudProvider provider({.secret_id = "id", .secret_key = "key"}, cloud.url(),
                                      SystemClock());
  const Canceller caller;
  caller.Cancel();

  const auto created = MUST(provider.CreateInstance(
      caller.context(), {.zone = "z1", .spec = "S5.MEDIUM4", .image_id = "img", .name = "qv-1"}));
  EXPECT_EQ(created.machine.cloud_id, "ins-1");
  EXPECT_EQ(provider.GetInstanceStatus(caller.context(), {"ins-1", "r1"}).value_or(""), "RUNNING");
  EXPECT_TRUE(provider.Perform(caller.context(), Action::kTerminate, {"ins-1", "r1"}).has_value());
  // One request for each of the three calls. The same count after the wait shows that the wait
  // sent none.
  EXPECT_EQ(cloud.Requests().size(), 3);

  // A wait still ends with its caller, before it asks again.
  EXPECT_FALSE(provider.WaitForInstanceReady(caller.context(), {"ins-1", "r1"}, 1min).has_value());
  EXPECT_EQ(cloud.Requests().size(), 3);
}

}  // namespace
}  // namespace loom::platform::cloud
