// What the helper's processes that wait for a child of their own share.
#pragma once

#include <signal.h>

namespace loom::confine::helper {

// Blocks SIGCHLD, before the child is there, so that no end of it goes unseen, and has it only
// interrupt a wait (ppoll) that unblocks it, so that the child's end is seen at once. Gives the
// mask before, which the child is to take back.
sigset_t WatchChildren();

}  // namespace loom::confine::helper
