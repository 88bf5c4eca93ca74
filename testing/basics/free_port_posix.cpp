#include "testing/basics/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <type_traits>

namespace loom::test {
namespace {

// The port that the system gives `probe` bound at `address`, or 0.
template <typename Address>
int BoundPort(int probe, Address address) {
  socklen_t size = sizeof address;
  const bool bound =
      probe >= 0 && bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (probe >= 0) close(probe);
  if (!bound) return 0;
  if constexpr (std::is_same_v<Address, sockaddr_in6>) {
    return ntohs(address.sin6_port);
  } else {
    return ntohs(address.sin_port);
  }
}

}  // namespace

int FreePort() {
  // IPv6's every address, which takes IPv4's too, holds the port at every address of both.
  const int every = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int off = 0;
  if (every >= 0) setsockopt(every, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (const int port = BoundPort(every, sockaddr_in6{.sin6_family = AF_INET6})) return port;
  const int port =
      BoundPort(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), sockaddr_in{.sin_family = AF_INET});
  if (port == 0) throw std::runtime_error("no free port");
  return port;
}

}  // namespace loom::test
