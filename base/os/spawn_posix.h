// Starting and killing process trees. Internal to this package, but for TextFile, which the
// confinement of a project's programs (base/confine) uses too.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string_view>

#include "base/core/result.h"
#include "base/os/descriptor_posix.h"
#include "base/os/enclosure.h"
#include "base/os/process.h"

namespace loom::os {

struct Spawned {
  pid_t pid = 0;
  // The reading ends of the output pipes; closed for a stream that goes elsewhere.
  Descriptor out;
  Descriptor err;
  // What the frame of an enclosed child keeps of it, until it has been reaped.
  std::unique_ptr<EnclosedChild> enclosed;
};

// A file in memory that holds `text`, for a child to read from its start; `name` says what it is.
Result<Descriptor> TextFile(const char* name, std::string_view text);

// Starts the command as the leader of a new session and process group. The caller must reap it;
// `by_this_thread`, where the calling thread is to reap it (see Process::Waiter).
Result<Spawned> Spawn(const Command& command, bool by_this_thread);

// Kills the leader's group, and the descendants that have left it. `leader` must not be reaped yet,
// or its number could already be another's.
Result<void> KillTreeOf(pid_t leader);

}  // namespace loom::os
