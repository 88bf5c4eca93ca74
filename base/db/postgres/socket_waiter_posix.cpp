/*
 * Blocks in poll on two descriptors at once, the caller's socket and an eventfd that the context's
 * end writes to, so a cancelled wait wakes without a timeout.
 */
#include "base/db/postgres/socket_waiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace loom::db {

SocketWaiter::SocketWaiter() : alarm_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWaiter::~SocketWaiter() {
  if (alarm_ >= 0) close(alarm_);
}

Result<void> SocketWaiter::Wait(const Context& ctx, int socket, Until until) const {
  if (alarm_ < 0) return Errorf("wait for the database: out of file descriptors");
  if (socket < 0) return {};
  const auto subscription = ctx.OnDone([this] { eventfd_write(alarm_, 1); });
  const auto events = static_cast<short>((until != Until::kWritable ? POLLIN : 0) |
                                         (until != Until::kReadable ? POLLOUT : 0));
  while (true) {
    // Checked before each poll: when the alarm wakes the loop, this is what returns the context's
    // error.
    TRY(ctx.Check());
    pollfd watched[] = {{socket, events, 0}, {alarm_, POLLIN, 0}};
    // After EINTR both revents are still 0, so the loop simply goes round again.
    if (poll(watched, std::size(watched), -1) < 0 && errno != EINTR) {
      return Errorf("wait for the database: {}", std::generic_category().message(errno));
    }
    if (watched[0].revents != 0) return {};
    // The alarm may be left over from an earlier wait.
    eventfd_t count = 0;
    // The eventfd is non-blocking, so reading it when nothing was raised returns at once.
    eventfd_read(alarm_, &count);
  }
}

bool SocketWaiter::IsReadable(int socket) {
  pollfd watched = {socket, POLLIN, 0};
  return poll(&watched, 1, 0) != 0;
}

}  // namespace loom::db
