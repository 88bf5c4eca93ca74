// Starting and killing process trees. Internal to this package.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/result.h"
#include "base/os/descriptor_posix.h"
#include "base/os/folder.h"
#include "base/os/owner.h"
#include "base/os/process.h"
#include "base/os/resource_group.h"

namespace loom::os {

struct Spawned {
  pid_t pid = 0;
  // The reading ends of the output pipes; closed for a stream that goes elsewhere.
  Descriptor out;
  Descriptor err;
  // Of a confined child that names a group, until it has been reaped.
  std::unique_ptr<ResourceGroup::Member> member;
};

// A descriptor that the launcher inherits, opened anew from `name` (a descriptor's path).
struct Inherited {
  std::string name;
  // A folder held (Folder::descriptor_path), or a file whose contents the launcher reads.
  bool contents = false;
};

// How a confined command starts: the launcher, its whole argument list and the child's environment.
struct ConfinedLaunch {
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  // What the launcher inherits, as descriptors 3, 4 and so on, which the arguments name.
  std::vector<Inherited> inherited;
  // Those of them that only the launch holds, which keeps them open until it starts.
  std::vector<std::shared_ptr<const Folder>> held;
  // The real paths of Confinement::hidden, as the launch found them, where they have one.
  std::vector<std::string> hidden_real;
  // The network namespace made ahead for the child, where the helper moves it there (become -N).
  std::shared_ptr<const Descriptor> network;
  // The file of Command::script that the launcher copies in, until it starts.
  Descriptor script;
};
// `program` is the command's program, found. With `writes_nothing`, no file that the child and its
// descendants write may hold a byte (RLIMIT_FSIZE of 0, which the relay sets inside, after the
// launcher's own writes there).
Result<ConfinedLaunch> ConfinedLaunchOf(const Command& command, const std::string& program,
                                        bool writes_nothing = false);

// Whether a confined child could read the entry at `path` (a file), or read or search it (a
// folder), where nothing is bound over it. With no `user`, it runs as our own user, whose files
// inside are its own, and could read whatever is there. As host user `user`, with no group but its
// own and no capability, it could where the entry's mode (and any access list) lets that user.
// Where that cannot be told, it could; where nothing is there, it could not.
bool ChildCouldRead(const std::string& path, const std::optional<Owner>& user);

// Has the launch join the groups of processes that `member_lists` (ResourceGroup::MemberLists)
// name before anything of it runs.
Result<void> JoinOnStart(ConfinedLaunch& launch, const std::vector<std::string>& member_lists);

// Has the launch's output pass through the helper (become -o) on its way to us, which passes on
// only its first `kept` bytes and how many there were, as a process of the child's group.
Result<void> KeepOutputOnStart(ConfinedLaunch& launch, uint64_t kept);

// A file in memory that holds `text`, for a child to read from its start; `name` says what it is.
Result<Descriptor> TextFile(const char* name, std::string_view text);

// Starts the command as the leader of a new session and process group. The caller must reap it.
Result<Spawned> Spawn(const Command& command);

// Kills the leader's group, and the descendants that have left it. `leader` must not be reaped yet,
// or its number could already be another's.
Result<void> KillTreeOf(pid_t leader);

}  // namespace loom::os
