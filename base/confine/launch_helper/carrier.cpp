/*
 * Listens on loopback TCP or at a Unix socket path, and carries an accepted connection to its
 * destination in a process of its own. StartCarrier forks a child that connects, closes every
 * other descriptor and copies bytes both ways until both directions end or a write fails. The
 * caller learns of a failed fork as -1, but of a failed connect only through the child's exit
 * status.
 */
#include "base/confine/launch_helper/carrier.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/os/turns.h"

namespace loom::confine::helper {
namespace {

constexpr size_t kBuffer = 64 * 1024;

bool UnixAddress(const char* path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The closing null needs a byte too: where sun_path holds 108, a path of 107 characters fits and
  // one of 108 is refused.
  if (strlen(path) >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  strcpy(address.sun_path, path);
  return true;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int Connect(const Destination& to) {
  const int family = to.path != nullptr ? AF_UNIX : AF_INET;
  const int connected = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connected < 0) return -1;
  int outcome = -1;
  if (to.path != nullptr) {
    sockaddr_un address{};
    if (UnixAddress(to.path, address)) {
      outcome = connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
  } else {
    const sockaddr_in address = LoopbackAddress(to.port);
    outcome = connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (outcome != 0) {
    close(connected);
    return -1;
  }
  return connected;
}

// Closes every descriptor of this process but `a` and `b`.
void CloseAllBut(int a, int b) {
  const unsigned low = static_cast<unsigned>(a < b ? a : b);
  const unsigned high = static_cast<unsigned>(a < b ? b : a);
  // With 7 and 4 kept, this closes 0 to 3, then 5 to 6, then 8 and up. At low 0, low - 1 would
  // wrap round.
  if (low > 0) syscall(SYS_close_range, 0U, low - 1, 0U);
  if (high > low + 1) syscall(SYS_close_range, low + 1, high - 1, 0U);
  syscall(SYS_close_range, high + 1, ~0U, 0U);
}

// Writes all of it; false when the peer is gone.
bool SendAll(int to, const char* data, ssize_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL a vanished peer would raise SIGPIPE instead of returning an error.
    const ssize_t sent = send(to, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

[[noreturn]] void Carry(int a, int b) {
  static char buffer[kBuffer];
  pollfd sides[2] = {{.fd = a, .events = POLLIN, .revents = 0},
                     {.fd = b, .events = POLLIN, .revents = 0}};
  int open_sides = 2;
  while (open_sides > 0) {
    if (poll(sides, 2, -1) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    for (int side = 0; side < 2; ++side) {
      if (sides[side].fd < 0 || sides[side].revents == 0) continue;
      const int from = sides[side].fd;
      const int to = side == 0 ? b : a;
      const ssize_t got = read(from, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Passes on the end of one direction only, so a client that has finished sending still
        // gets its reply. poll then ignores the side set to -1.
        shutdown(to, SHUT_WR);
        sides[side].fd = -1;
        --open_sides;
        continue;
      }
      if (!SendAll(to, buffer, got)) _exit(0);
    }
  }
  _exit(0);
}

}  // namespace

int ListenOnLoopback(int port) {
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) return -1;
  const int on = 1;
  setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = LoopbackAddress(port);
  if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listening, SOMAXCONN) != 0) {
    close(listening);
    return -1;
  }
  return listening;
}

int ListenAt(const char* path) {
  sockaddr_un address{};
  if (!UnixAddress(path, address)) return -1;
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) return -1;
  unlink(path);
  // Leaves the socket file at most mode 0600 (0777 without 0177). The mask is the whole process's,
  // so it is put back at once.
  const mode_t before = umask(0177);
  const int bound = bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(before);
  if (bound != 0 || listen(listening, SOMAXCONN) != 0) {
    close(listening);
    return -1;
  }
  return listening;
}

pid_t StartCarrier(int accepted, const Destination& to) {
  const pid_t parent = getpid();
  const pid_t carrier = fork();
  if (carrier != 0) return carrier;
  // A parent that died before prctl took effect would send no signal; the changed parent id
  // reveals it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(1);
  os::turns::SetTurn(0, 0);
  const int target = Connect(to);
  if (target < 0) _exit(1);
  // Inherited copies of other connections would keep those from ending for their peers.
  CloseAllBut(accepted, target);
  Carry(accepted, target);
}

}  // namespace loom::confine::helper
