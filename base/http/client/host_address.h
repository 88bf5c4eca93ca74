#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"

// For guards that keep outside input from reaching this machine or its network.

namespace loom::http {

enum class AddressScope {
  kPublic,
  kThisHost,  // Loopback or unspecified.
  kPrivate,   // Private, unique-local, site-local, the carriers' shared range.
  kLinkLocal,
  kReserved,  // Multicast, broadcast, benchmarking and the ranges kept for protocols or later use.
};

// An IPv4 address inside an IPv6 one (mapped, translated, NAT64 or 6to4) counts as itself. What is
// no address counts as kThisHost. The documentation ranges count as public: nothing can answer
// there.
AddressScope ScopeOfAddress(std::string_view ip);

// Fails, naming the address as `named`, unless `ip` is public.
Result<void> RefuseUnlessPublic(std::string_view ip, std::string_view named);

// The addresses of a name, or of an address in any form that the system reads ("127.1"); none when
// it does not resolve. Blocks for as long as the system's resolver does.
std::vector<std::string> ResolveHost(const std::string& host);

// Sees an IP address before it is connected to, and may refuse it.
using AddressGuard = std::function<Result<void>(std::string_view ip)>;

// Admits public addresses, and every address of `allowed_hosts` (names or addresses, "[::1]" too)
// whatever its scope. A name on the list is resolved anew when a non-public address is to be
// judged.
AddressGuard PublicAddressGuard(std::vector<std::string> allowed_hosts);

}  // namespace loom::http
