/*
 * Sorts IP addresses by who can be reached at them, and builds the guard that refuses those that
 * are not public. Text is parsed by `ScopeOfAddress` and classed by the `ScopeOf` for its family,
 * and an IPv6 address that carries an IPv4 one is sent on to the IPv4 rules. `RefuseUnlessPublic`
 * turns the scope into an error, and the guard overrides that error only for addresses that an
 * allowed host resolves to at that moment.
 */
#include "base/http/client/host_address.h"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/core/text.h"

namespace loom::http {
namespace {

namespace ip = boost::asio::ip;

// A prefix of `bits` bits, written as the first bytes of an address.
template <size_t N>
bool StartsWith(const std::array<unsigned char, N>& bytes, std::initializer_list<int> prefix,
                int bits) {
  auto next = prefix.begin();
  for (size_t i = 0; bits > 0; ++i, ++next, bits -= 8) {
    // Whole bytes compare in full and the last one by its top bits. For 172.16/12 the second mask
    // is 0xF0: 31 gives 0x10, as 16 does, and 32 gives 0x20, which fails. `prefix` needs a byte
    // for each byte that `bits` touches, or `next` would run past its end.
    const int mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((bytes[i] & mask) != (*next & mask)) return false;
  }
  return true;
}

AddressScope ScopeOf(const ip::address_v4& address) {
  const auto bytes = address.to_bytes();
  const auto in = [&](std::initializer_list<int> prefix, int bits) {
    return StartsWith(bytes, prefix, bits);
  };
  if (in({0}, 8) || in({127}, 8)) return AddressScope::kThisHost;
  if (in({10}, 8) || in({172, 16}, 12) || in({192, 168}, 16) || in({100, 64}, 10)) {
    return AddressScope::kPrivate;
  }
  if (in({169, 254}, 16)) return AddressScope::kLinkLocal;
  // Protocol assignments, benchmarking, multicast, and everything from 240.0.0.0 to the broadcast.
  if (in({192, 0, 0}, 24) || in({198, 18}, 15) || in({224}, 3)) return AddressScope::kReserved;
  return AddressScope::kPublic;
}

// Reads four of the sixteen bytes, so `offset` must not exceed 12.
ip::address_v4 V4At(const ip::address_v6::bytes_type& bytes, size_t offset) {
  return ip::address_v4({bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]});
}

AddressScope ScopeOf(const ip::address_v6& address) {
  const auto bytes = address.to_bytes();
  const auto in = [&](std::initializer_list<int> prefix, int bits) {
    return StartsWith(bytes, prefix, bits);
  };
  // The forms that carry an IPv4 address come before the range checks, which would otherwise judge
  // the wrapper: 2002:7f00:1:: lies in the global unicast range but leads to 127.0.0.1.
  if (address.is_v4_mapped()) return ScopeOf(V4At(bytes, 12));
  if (address.is_loopback() || address.is_unspecified()) return AddressScope::kThisHost;
  // Translated (::ffff:0:0/96) and NAT64.
  if (in({0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96) ||
      in({0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) {
    return ScopeOf(V4At(bytes, 12));
  }
  if (in({0x20, 0x02}, 16)) return ScopeOf(V4At(bytes, 2));  // 6to4
  // Differs from the NAT64 prefix above in its sixth byte; the whole range is private, whatever
  // address it carries.
  if (in({0, 0x64, 0xff, 0x9b, 0, 1}, 48)) return AddressScope::kPrivate;
  // Seven bits cover both fc00 and fd00.
  if (in({0xfc}, 7) || address.is_site_local()) return AddressScope::kPrivate;
  if (address.is_link_local()) return AddressScope::kLinkLocal;
  // Only the global unicast range holds public addresses; outside it lie multicast, the discard
  // prefix, the IPv4-compatible form and what is kept for later use. Inside it, the protocol
  // assignments, Teredo among them.
  if (!in({0x20}, 3) || in({0x20, 0x01, 0}, 23)) return AddressScope::kReserved;
  return AddressScope::kPublic;
}

std::string HostOfEntry(std::string_view entry) {
  // " LocalHost. " becomes "localhost". The dot goes before the brackets are looked for, so
  // "[::1]." also becomes "::1".
  std::string host = TrimSuffix(ToLower(Trim(entry)), ".");
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

AddressScope ScopeOfAddress(std::string_view text) {
  boost::system::error_code error;
  const ip::address address = ip::make_address(text, error);
  // Text that does not parse must not pass as public, so it gets a scope that is refused.
  if (error) return AddressScope::kThisHost;
  return address.is_v4() ? ScopeOf(address.to_v4()) : ScopeOf(address.to_v6());
}

Result<void> RefuseUnlessPublic(std::string_view ip, std::string_view named) {
  switch (ScopeOfAddress(ip)) {
    case AddressScope::kPublic:
      return {};
    case AddressScope::kThisHost:
      return Errorf("access to {} is blocked", Quote(named));
    case AddressScope::kPrivate:
    case AddressScope::kLinkLocal:
      return Errorf("internal network address {} is blocked", Quote(named));
    case AddressScope::kReserved:
      break;
  }
  return Errorf("reserved address {} is blocked", Quote(named));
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
  // A failed lookup gives an empty list and drops the error.
  return addresses;
}

AddressGuard PublicAddressGuard(std::vector<std::string> allowed_hosts) {
  std::vector<std::string> hosts;
  for (const std::string& entry : allowed_hosts) {
    // Entries are normalized once, here, and blank ones are dropped.
    if (std::string host = HostOfEntry(entry); !host.empty()) hosts.push_back(std::move(host));
  }
  return [hosts = std::move(hosts)](std::string_view ip) -> Result<void> {
    // Judged first, so that a public address costs no lookup.
    Result<void> verdict = RefuseUnlessPublic(ip, ip);
    const auto resolves_to_ip = [ip](const std::string& host) {
      const std::vector<std::string> addresses = ResolveHost(host);
      // Compared as text, so `ip` must be spelled the way `to_string` spells it: "::1" matches and
      // "0:0:0:0:0:0:0:1" does not.
      return std::ranges::find(addresses, ip) != addresses.end();
    };
    if (!verdict && std::ranges::any_of(hosts, resolves_to_ip)) return {};
    return verdict;
  };
}

}  // namespace loom::http
