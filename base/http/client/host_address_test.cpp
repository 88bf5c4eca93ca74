/*
 * Checks the classification of addresses, the wording of refusals and the guard's list of allowed
 * hosts. The first two work on literal addresses alone; the guard test also looks up "localhost"
 * and "127.1" through the system's resolver.
 */
#include "base/http/client/host_address.h"

#include <gmock/gmock.h>

#include "testing/basics/assertions.h"

namespace loom::http {
namespace {

// Only classified: nothing is sent to any of these.
TEST(HostAddressTest, ScopesEveryRangeThatIsNoOnesPublicAddress) {
  const std::pair<AddressScope, std::vector<std::string_view>> table[] = {
      {AddressScope::kThisHost,
       {"127.0.0.1", "127.255.255.254", "0.0.0.0", "0.1.2.3", "::1", "::", "::ffff:127.0.0.1",
        "64:ff9b::7f00:1", "2002:7f00:1::", "::ffff:0:7f00:1", "::ffff:0:0.0.0.0", "not an address",
        ""}},
      {AddressScope::kPrivate,
       {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1", "100.64.0.1", "100.127.255.255",
        "fd00::1", "fc00::1", "fec0::1", "64:ff9b:1::1", "::ffff:10.1.1.1", "2002:c0a8:101::1",
        "::ffff:0:a00:1"}},
      {AddressScope::kLinkLocal, {"169.254.169.254", "fe80::1", "fe80::1%1", "::ffff:169.254.0.1"}},
      {AddressScope::kReserved,
       {"192.0.0.1", "198.18.0.1", "198.19.255.255", "224.0.0.1", "239.255.255.250", "240.0.0.1",
        "255.255.255.255", "ff02::1", "ff05::2", "100::1", "2001::1", "::1.2.3.4", "::2",
        "2001:2::1", "2001:1ff::1", "5f00::1", "4000::1", "1fff::1", "e000::1"}},
      {AddressScope::kPublic,
       {"8.8.8.8", "172.32.0.1", "172.15.255.255", "100.128.0.1", "198.20.0.1", "192.0.1.1",
        "223.255.255.255", "203.0.113.7", "2606:4700::1111", "2001:db8::1", "::ffff:8.8.8.8",
        "64:ff9b::808:808", "2002:808:808::", "2001:200::1", "3fff:ffff::1", "::ffff:0:808:808"}},
  };
  for (const auto& [scope, addresses] : table) {
    for (const std::string_view address : addresses) {
      EXPECT_EQ(ScopeOfAddress(address), scope) << address;
    }
  }
}

TEST(HostAddressTest, RefusesInWordsThatSayWhy) {
  EXPECT_OK(RefuseUnlessPublic("8.8.8.8", "dns.example"));
  // The text quotes the name that the caller gave, not the address that was judged.
  EXPECT_EQ(test::ErrorText(RefuseUnlessPublic("::1", "localhost")),
            R"(access to "localhost" is blocked)");
  EXPECT_EQ(test::ErrorText(RefuseUnlessPublic("10.0.0.1", "db")),
            R"(internal network address "db" is blocked)");
  EXPECT_EQ(test::ErrorText(RefuseUnlessPublic("224.0.0.1", "224.0.0.1")),
            R"(reserved address "224.0.0.1" is blocked)");
}

TEST(HostAddressTest, TheGuardAdmitsTheAddressesOfTheHostsAllowed) {
  const AddressGuard none = PublicAddressGuard({});
  EXPECT_OK(none("8.8.8.8"));
  EXPECT_EQ(test::ErrorText(none("127.0.0.1")), R"(access to "127.0.0.1" is blocked)");

  // Matches only after the spaces, the capitals and the final dot are removed.
  const AddressGuard by_name = PublicAddressGuard({" LocalHost. "});
  EXPECT_OK(by_name("127.0.0.1"));
  EXPECT_OK(by_name("8.8.8.8"));
  // Also loopback, but "localhost" does not resolve to it: an entry admits its own addresses, not
  // their whole scope.
  EXPECT_FALSE(by_name("127.0.0.2"));
  EXPECT_FALSE(by_name("10.0.0.1"));

  const AddressGuard by_address = PublicAddressGuard({"[::1]", "127.1", ""});
  EXPECT_OK(by_address("::1"));
  EXPECT_OK(by_address("127.0.0.1"));
  EXPECT_FALSE(by_address("::ffff:10.0.0.1"));
}

}  // namespace
}  // namespace loom::http
