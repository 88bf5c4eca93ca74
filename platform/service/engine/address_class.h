#pragma once

#include <optional>
#include <string_view>

namespace loom::platform::service {

// What an IP address is, as far as it matters for calling it.
enum class AddressClass {
  kPublic,
  kInternal,   // Loopback or private.
  kShared,     // The carriers' range, 100.64.0.0/10.
  kForbidden,  // Link-local, multicast or unspecified: never an engine.
};

// Nothing unless `text` is an address in its standard form. An IPv4 address inside an IPv6 one
// counts as itself.
std::optional<AddressClass> ClassifyAddress(std::string_view text);

}  // namespace loom::platform::service
