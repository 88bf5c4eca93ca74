#pragma once

#include <string>
#include <string_view>
#include <vector>

// For guards that keep outside input from reaching this machine or its network.

namespace loom::http {

enum class AddressScope {
  kPublic,
  kThisHost,  // Loopback or unspecified.
  kPrivate,
  kLinkLocal,
};

// An IPv4 address inside an IPv6 one counts as itself. What is no address counts as kThisHost.
AddressScope ScopeOfAddress(std::string_view ip);

// The addresses of a name, or of an address in any form that the system reads ("127.1"); none when
// it does not resolve. Blocks for as long as the system's resolver does.
std::vector<std::string> ResolveHost(const std::string& host);

}  // namespace loom::http
