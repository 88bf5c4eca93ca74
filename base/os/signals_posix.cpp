/*
 * Turns SIGINT and SIGTERM into a stored number and a semaphore post for a waiting thread; the end
 * of the context posts the same semaphore, so one wait covers both.
 */
#include "base/os/signals.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace loom::os {
namespace {

// A signal handler can reach nothing but globals, and may touch only such as these.
std::atomic<int> pending_signal = 0;
sem_t wake_up;

void NoteSignal(int number) {
  const int saved_errno = errno;
  // Stored before the post, so that the woken waiter finds it; a later signal replaces one not yet
  // taken.
  pending_signal = number;
  sem_post(&wake_up);
  errno = saved_errno;
}

}  // namespace

void CatchStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    sem_init(&wake_up, /*pshared=*/0, /*value=*/0);
    struct sigaction action{};
    action.sa_handler = NoteSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  });
}

Result<std::string> WaitForStopSignal(const Context& ctx) {
  CatchStopSignals();
  const auto subscription = ctx.OnDone([] { sem_post(&wake_up); });
  while (true) {
    // A wake-up does not tell its cause, so both are checked each time round; a signal wins over
    // an ended context.
    if (const int number = pending_signal.exchange(0); number != 0) {
      return std::string(number == SIGINT ? "interrupt" : "terminated");
    }
    TRY(ctx.Check());
    sem_wait(&wake_up);
  }
}

}  // namespace loom::os
