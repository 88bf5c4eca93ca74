/*
 * Keeps a child's end pending as a blocked SIGCHLD until a wait lets it in.
 */
#include "base/confine/launch_helper/children.h"

namespace loom::confine::helper {
namespace {

// Empty but needed: SIGCHLD's default, being ignored, would interrupt no wait.
void ChildEnded(int) {}

}  // namespace

sigset_t WatchChildren() {
  sigset_t child_ended;
  sigset_t before;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_ended, &before);
  struct sigaction woken = {};
  woken.sa_handler = ChildEnded;
  sigaction(SIGCHLD, &woken, nullptr);
  return before;
}

}  // namespace loom::confine::helper
