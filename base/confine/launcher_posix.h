// How a confined launch starts on the host: the launcher, the helper that runs before it, and what
// is found once of what this host lets them do, and how a confined command is put to them. Internal
// to this package.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/confine/confinement.h"
#include "base/core/result.h"
#include "base/os/descriptor_posix.h"
#include "base/os/enclosure.h"
#include "base/os/folder.h"
#include "base/os/owner.h"
#include "base/os/process.h"

namespace loom::confine {

// How a confined command starts: the launcher, its whole argument list and the child's environment.
struct ConfinedLaunch {
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  // What the launcher inherits, as descriptors 3, 4 and so on, which the arguments name.
  std::vector<os::Inherited> inherited;
  // Those of them that only the launch holds, which keeps them open until it starts.
  std::vector<std::shared_ptr<const os::Folder>> held;
  // The real paths of Confinement::hidden, as the launch found them, where they have one.
  std::vector<std::string> hidden_real;
  // The network namespace made ahead for the child, where the helper moves it there (become -N).
  std::shared_ptr<const os::Descriptor> network;
  // The file of Command::script that the launcher copies in, until it starts.
  os::Descriptor script;
};
// `command` is confined; `program` is its program, found. With `writes_nothing`, no file that the
// child and its descendants write may hold a byte (RLIMIT_FSIZE of 0, which the relay sets inside,
// after the launcher's own writes there).
Result<ConfinedLaunch> ConfinedLaunchOf(const os::Command& command, const std::string& program,
                                        bool writes_nothing = false);

// Whether a confined child could read the entry at `path` (a file), or read or search it (a
// folder), where nothing is bound over it. With no `user`, it runs as our own user, whose files
// inside are its own, and could read whatever is there. As host user `user`, with no group but its
// own and no capability, it could where the entry's mode (and any access list) lets that user.
// Where that cannot be told, it could; where nothing is there, it could not.
bool ChildCouldRead(const std::string& path, const std::optional<os::Owner>& user);

// The launcher, which makes the sandbox's mount points as the child's host user, opens for reading
// each folder on its way to one, where it lies in a host folder bound there: so that `user` may,
// where it may not already, each folder from `top` (a host folder, which is opened, and which
// errors call `name`) down the names `below`, found beneath it through no link, that is ours gets
// an entry of that user's in its access list, which lets it read and search the folder. Nobody else
// may list it for that. The walk ends at a folder that `user` may write, whose entries its programs
// could swap, and where a name is missing, which the launcher then makes or tells of.
Result<void> OpenTheWayIn(const std::string& top, const std::string& name, std::string_view below,
                          const os::Owner& user);

// Has the launch join the groups of processes that `member_lists` (ResourceGroup::MemberLists)
// name before anything of it runs.
Result<void> JoinOnStart(ConfinedLaunch& launch, const std::vector<std::string>& member_lists);

// Has the launch's output pass through the helper (become -o) on its way to us, which passes on
// only its first `kept` bytes and how many there were, as a process of the child's group.
Result<void> KeepOutputOnStart(ConfinedLaunch& launch, uint64_t kept);

// Has the helper, where it makes the child's /dev (MakesItsDevices), also mount what `steps` ask
// for (become -s, -c) in the launch's own mount namespace, where the launcher finds it.
Result<void> MountOnStart(ConfinedLaunch& launch, const std::vector<std::string>& steps);

// Has the helper hold the Unix socket at `socket` open as `descriptor` (become -p), which the
// launcher then passes on.
Result<void> HoldOnStart(ConfinedLaunch& launch, const std::string& socket, int descriptor);

// Has the process that cuts the launch's output (KeepOutputOnStart), in the child's network, also
// listen on 127.0.0.1:`port` there and carry each connection to the Unix socket at `socket`, which
// it holds open where no process of the sandbox can reach it (become -l).
Result<void> ServeProxyOnStart(ConfinedLaunch& launch, const std::string& socket, int port);

// Has the process that cuts the launch's output give the children of the launcher's first process
// in its sandbox the scheduler's own turns before that process starts the child, where the
// launch's steps take the engine's short ones: the launcher tells that process on descriptor
// `info` (--info-fd) and has it wait on `block` (--block-fd), which it inherits (become -r).
Result<void> TurnsBackOnStart(ConfinedLaunch& launch, int info, int block);

// The helper's first word for what the child becomes on the host before the launcher starts.
inline constexpr std::string_view kBecome = "become";

// The helper, in a file of this process's own, made once and kept open for its life: a child of
// ours starts it by the name that `HelperPath` gives, with no descriptor of ours to inherit, and
// the launcher copies it into the sandbox, where it needs nothing of the host.
Result<int> HelperOnce();
Result<std::string> HelperPath();

// The words that start the launcher for `confinement`, the helper's `become` first, and the whole
// start of a launch that begins with them (the helper's path first).
Result<std::vector<std::string>> LauncherStart(const Confinement& confinement);
Result<std::vector<std::string>> Begun(const std::vector<std::string>& start);

// Whether the launcher that `start` starts can confine a child here, found once.
Result<void> Probed(const Confinement& confinement, std::vector<std::string> start);
// Whether `launcher` binds a folder held open (--bind-fd), found once.
Result<void> BindsHeldFoldersOnce(const std::string& launcher);

// Whether the helper makes the child's /dev (become -d), which the launcher then binds whole.
bool MakesItsDevices(const Confinement& confinement);
// A network namespace made ahead for a child, then the caller's alone; none where none is ready or
// none can be made here, and the launcher is to make the child's own.
std::shared_ptr<const os::Descriptor> NetworkNamespaceMadeAhead();

}  // namespace loom::confine
