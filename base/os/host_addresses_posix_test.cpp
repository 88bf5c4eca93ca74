/*
 * Expects both loopback addresses in their short text form, so the host needs IPv4 and IPv6 on
 * loopback.
 */
#include <gmock/gmock.h>

#include "base/os/host_addresses.h"

namespace loom::os {
namespace {

using ::testing::Contains;

TEST(HostAddresses, HoldTheLoopbackAddresses) {
  const std::vector<std::string> addresses = HostAddresses();
  EXPECT_THAT(addresses, Contains("127.0.0.1"));
  EXPECT_THAT(addresses, Contains("::1"));
}

}  // namespace
}  // namespace loom::os
