#include "base/http/client/host_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace loom::http {
namespace {

namespace ip = boost::asio::ip;

AddressScope ScopeOf(const ip::address_v4& address) {
  const auto bytes = address.to_bytes();
  if (bytes[0] == 127 || bytes[0] == 0) return AddressScope::kThisHost;
  if (bytes[0] == 169 && bytes[1] == 254) return AddressScope::kLinkLocal;
  const bool is_private = bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) ||
                          (bytes[0] == 192 && bytes[1] == 168);
  return is_private ? AddressScope::kPrivate : AddressScope::kPublic;
}

AddressScope ScopeOf(const ip::address_v6& address) {
  if (address.is_v4_mapped()) return ScopeOf(ip::make_address_v4(ip::v4_mapped, address));
  if (address.is_loopback() || address.is_unspecified()) return AddressScope::kThisHost;
  if (address.is_link_local()) return AddressScope::kLinkLocal;
  const bool unique_local = (address.to_bytes()[0] & 0xFE) == 0xFC;
  return unique_local || address.is_site_local() ? AddressScope::kPrivate : AddressScope::kPublic;
}

}  // namespace

AddressScope ScopeOfAddress(std::string_view text) {
  boost::system::error_code error;
  const ip::address address = ip::make_address(text, error);
  if (error) return AddressScope::kThisHost;
  return address.is_v4() ? ScopeOf(address.to_v4()) : ScopeOf(address.to_v6());
}

std::vector<std::string> ResolveHost(const std::string& host) {
  boost::asio::io_context io;
  boost::system::error_code error;
  std::vector<std::string> addresses;
  // No flags: by default the families that this machine has no route for would be left out.
  for (const auto& entry :
       ip::tcp::resolver(io).resolve(host, "", ip::tcp::resolver::flags(), error)) {
    addresses.push_back(entry.endpoint().address().to_string());
  }
  return addresses;
}

}  // namespace loom::http
