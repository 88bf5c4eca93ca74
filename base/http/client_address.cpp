#include "base/http/client_address.h"

#include <optional>
#include <ranges>

#include <boost/asio/ip/address.hpp>

#include "base/core/text.h"

namespace loom::http {
namespace {

std::optional<boost::asio::ip::address> ParseAddress(const std::string& text) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address;
}

}  // namespace

std::string ClientAddress(const std::string& peer_address, const Headers& headers) {
  const auto peer = ParseAddress(peer_address);
  if (!peer || !peer->is_loopback()) return peer_address;

  const auto* field = headers.Has("X-Forwarded-For") ? "X-Forwarded-For" : "X-Real-IP";
  const auto hops = SplitTrimmed(Join(headers.GetAll(field), ","), ",");
  for (const std::string& hop : hops | std::views::reverse) {
    const auto address = ParseAddress(hop);
    if (!address) break;
    if (!address->is_loopback()) return address->to_string();
  }
  return peer_address;
}

}  // namespace loom::http
