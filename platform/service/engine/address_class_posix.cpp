/*
 * Sorts the text of an IP address into the classes that matter for calling it. Both families go
 * through one IPv6 parse; the forbidden and shared ranges are picked out first, and ClassOfScope
 * decides the rest.
 */
#include "platform/service/engine/address_class.h"

#include <arpa/inet.h>

#include "base/http/client/host_address.h"

namespace loom::platform::service {
namespace {

AddressClass ClassOfScope(std::string_view text) {
  const http::AddressScope scope = http::ScopeOfAddress(text);
  if (scope == http::AddressScope::kLinkLocal) return AddressClass::kForbidden;
  return scope == http::AddressScope::kPublic ? AddressClass::kPublic : AddressClass::kInternal;
}

}  // namespace

std::optional<AddressClass> ClassifyAddress(std::string_view text) {
  // No address is written longer than the longest IPv6 text; a longer text is not copied.
  if (text.size() >= INET6_ADDRSTRLEN || text.contains('\0')) return std::nullopt;
  const std::string as_v6 = (text.contains(':') ? "" : "::ffff:") + std::string(text);
  in6_addr address{};
  if (inet_pton(AF_INET6, as_v6.c_str(), &address) != 1) return std::nullopt;
  // Text such as "1234" would parse as ::ffff:1234, which is not a mapped address, and is turned
  // away here.
  if (!text.contains(':') && !IN6_IS_ADDR_V4MAPPED(&address)) return std::nullopt;

  if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_MULTICAST(&address))
    return AddressClass::kForbidden;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    const uint32_t v4 = ntohl(address.s6_addr32[3]);
    if (v4 == INADDR_ANY || IN_MULTICAST(v4)) return AddressClass::kForbidden;
    if ((v4 & 0xFFC00000) == 0x64400000) return AddressClass::kShared;
  }
  return ClassOfScope(text);
}

}  // namespace loom::platform::service
