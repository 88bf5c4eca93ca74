// Confining a child to a few folders of this host, for programs that others can shape: it sees the
// system's folders read-only, its own folders read-write, a private /tmp and /dev/shm, a /dev that
// holds only device nodes and takes no file, and nothing else of the host's files. Its network is
// its own: it reaches only its own loopback, and the outside through the proxy that its network
// names.
//
// A confined command is an os::Command whose `confinement` is a Confinement. This package stands
// above base/os, which spawns such a command through enclosure.h without knowing of it; what both
// use (spawning, descriptors, held folders) stays there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/result.h"
#include "base/os/enclosure.h"
#include "base/os/owner.h"
#include "base/os/process.h"

namespace loom::os {
class Folder;  // base/os/folder.h
}  // namespace loom::os

namespace loom::confine {

inline constexpr uint64_t kDefaultTmpBytes = uint64_t{1} << 30;

// A host folder that the child may write, seen at `target` (at its own path when empty).
struct Mount {
  std::string source;
  std::string target;
  // The folder found at `source` when it was checked, held open. Where it is set, the child is
  // given this very folder (through a descriptor that the launcher inherits), whatever lies at
  // `source` by the time it starts.
  std::shared_ptr<const os::Folder> held;
};

// A port on which the child listens in its own network, reached from the host through a Unix
// socket that a relay of the child's makes, named after the port, in `folder`: a host folder that
// the child's user may write and nobody else sees.
struct InboundPort {
  int port = 0;
  std::string folder;
};

// Where the host connects to reach the child at `inbound.port`.
std::string InboundSocketOf(const InboundPort& inbound);

struct ConfinedNetwork {
  // The host path of the Unix socket of an HTTP proxy, which a relay on the child's loopback
  // reaches; HTTP_PROXY, HTTPS_PROXY and their lower-case forms name it. Without one the child
  // reaches nothing beyond its own loopback. When it is named but missing, nothing runs.
  std::string proxy_socket;
  std::vector<InboundPort> inbound;
};

struct Confinement {
  // The child's HOME, writable, and its working directory unless the command names one.
  std::string home;
  std::vector<Mount> writable;
  // Host files or folders kept out of the child's view, even where a system folder holds them.
  // Of a hidden folder, the child still sees what of `home` and `writable` lies below it.
  std::vector<std::string> hidden;
  ConfinedNetwork network;
  // When set, the child is this host user outside its sandbox too, with no supplementary groups,
  // so that it can read of the host only what any user may. Only root can ask for it.
  std::optional<os::Owner> user;
  // Bytes of memory that the child's private /tmp and /dev/shm may each hold.
  uint64_t tmp_bytes = kDefaultTmpBytes;
  // With `user`, the most processes that user may have at once, this child's and all others'
  // together: past it, a fork of theirs fails. 0 for no bound.
  int max_processes = 0;
  // The largest file that the child may write, 0 for no bound.
  uint64_t max_file_bytes = 0;
  // When set, the child's output (both streams as one: Command::combine_output) is cut to its
  // first `kept_output` bytes before it reaches us, by the launch helper as a process of the
  // child's group where it has one, so that what it prints past them costs that group, not us; Run
  // then tells how much it printed in all.
  uint64_t kept_output = 0;
  // Children that name the same group share its bounds (see resource_group.h): the memory that
  // they hold together, and the bytes and the entries (files, folders and links) of each folder
  // that one starts in (`home`) or may write; 0 for no bound.
  // `group_label` names them in answers and in what `on_bound` is told when a bound ends a child
  // or refuses one.
  std::string group;
  std::string group_label;
  uint64_t max_memory = 0;
  uint64_t max_disk = 0;
  uint64_t max_files = 0;
  // The settings that give `max_disk` and `max_files`, which an answer past either names beside
  // its figure, so that whoever reads it knows what to change; where empty, "its bound".
  std::string max_disk_setting;
  std::string max_files_setting;
  // Where a folder that the child may write holds more than `max_disk`, the child still starts,
  // but only to free it: no file that it writes may hold a byte, and it is ended as soon as the
  // folder is seen to hold more than it did (see ResourceGroup::Admit). Without this it is
  // refused.
  bool may_free_past_bound = false;
  std::function<void(const std::string&)> on_bound;
  // Named in the error when the confinement cannot be set up, so that an operator knows what
  // asked for it.
  std::string required_by;
  // The same as Mount::held, for `home`.
  std::shared_ptr<const os::Folder> held_home;
};

// The child's environment is its own: PATH, HOME, LANG and the command's own entries; nothing of
// ours. What it makes is its own user's alone (its file mode creation mask is 077). Inside, it runs
// with a user id other than root, no capabilities, its own process tree, and it ends when we do.
// Where that cannot be had (no bwrap, namespaces refused, Windows), starting the command fails and
// nothing runs.
//
// Whether a confined command can start here; the answer is found once and then kept.
Result<void> ConfinementAvailable(const Confinement& confinement);

// What spawning asks of a command that a Confinement frames (os::Command::confinement, see
// base/os/enclosure.h): whether it can start here, how it starts, having joined its group where
// it names one, and how much of its output reaches us.
Result<void> EnclosureAvailable(const Confinement& confinement);
Result<os::EnclosedLaunch> EnclosedLaunchOf(const Confinement& confinement,
                                            const os::Command& command, const std::string& program);
inline uint64_t EnclosedOutputKept(const Confinement& confinement) {
  return confinement.kept_output;
}

// The confinement of `command`; null where it has none.
inline Confinement* ConfinementOf(os::Command& command) {
  return command.confinement.As<Confinement>();
}
inline const Confinement* ConfinementOf(const os::Command& command) {
  return command.confinement.As<Confinement>();
}

// Whether this process may start a confined child as another host user: it runs as root.
bool CanChangeUsers();

// Gives the entry at `path` itself, never what a link there names, to `owner`: a folder made for a
// child that is to be that user. For a path whose folders on the way that child cannot change.
Result<void> GiveTo(std::string_view path, const os::Owner& owner);

}  // namespace loom::confine
