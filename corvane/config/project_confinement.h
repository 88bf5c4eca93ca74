// Confines what the engine runs for a project to that project's folders, as agent.confine says.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/confine/confinement.h"
#include "base/confine/resource_group.h"
#include "base/os/folder.h"
#include "base/os/process.h"
#include "corvane/config/config.h"

namespace loom::corvane::config {

inline constexpr std::string_view kConfineSetting = "agent.confine";

// Host user ids that a project may be given go up to this one.
inline constexpr int64_t kLastProjectUid = 2'147'483'647;
// How many host users one engine may give, from its base on: the base itself and the projects
// numbered below this. Two engines of a host whose bases lie this far apart share none.
inline constexpr int64_t kProjectUsers = 10'000'000;

// The host users that an engine with agent.project_uid_base `base` gives, first and last.
struct ProjectUserRange {
  int64_t first = 0;
  int64_t last = 0;
};
ProjectUserRange ProjectUsersOf(int64_t base);
// The base of the host users that an engine with `config` gives its projects: agent.confine on and
// the engine running as root; none otherwise, where they run as its own user.
std::optional<int64_t> ProjectUidBaseOf(const Config& config);

// Immutable and cheap to copy.
class ProjectConfinement {
 public:
  // On, with none of the engine's own files known.
  ProjectConfinement() = default;
  // The engine's own files are those that `config` names, `files` and `folders`. When on, its
  // folders that are missing are made here, before any child runs: a child that may write where one
  // would lie could otherwise make it first, as a link to a folder of its own, and so read and
  // change what the engine keeps there later.
  //
  // `network_folder`, a folder of the engine's that no child sees, holds the socket of the
  // engine's outbound proxy, each child's one way out, and the relays into hosted programs'
  // networks. Without one, a child reaches nothing beyond its own loopback.
  explicit ProjectConfinement(const Config& config, std::vector<std::string> files = {},
                              std::vector<std::string> folders = {},
                              std::string network_folder = {});
  static ProjectConfinement Off();
  // On, with none of the engine's own files known, and `network_folder` as below.
  static ProjectConfinement WithNetwork(std::string network_folder);

  bool enabled() const { return enabled_; }
  // Where the outbound proxy listens; empty without a network folder.
  const std::string& proxy_socket() const { return proxy_socket_; }

  // Has the program of a confined `command` reached from the host at `port`, where it listens in
  // its own network: makes a folder for the relay's socket (see confine::InboundSocketOf), the
  // program's user's alone (0700), which the caller removes once the program has ended. Nothing
  // when `command` is not confined. A port that the program could not listen on itself is refused.
  Result<std::optional<confine::InboundPort>> ServeAt(os::Command& command, int port) const;

  // The host user that the project's programs run as, outside their sandbox too, where the engine
  // can give them one (on, and the engine runs as root); none where they run as the engine's own
  // user. This is the one place that says it: what the engine makes or writes for the project in
  // the project's folders is given to the same user, so that its programs can change it. A
  // project id that gives no user fails.
  Result<std::optional<os::Owner>> OwnerOf(std::string_view project_id) const;
  // Whether `uid` is one that OwnerOf gives, to some project or to a build task of none: what
  // belongs to it was made by a confined program, or given by the engine to one. Never so where
  // the projects' programs run as the engine's own user.
  bool IsProjectUser(int uid) const {
    return uid_base_ && uid >= *uid_base_ && uid <= ProjectUsersOf(*uid_base_).last;
  }
  // The agent.project_uid_base of the users that OwnerOf gives; none where it gives none.
  const std::optional<int64_t>& project_uid_base() const { return uid_base_; }

  // Sees to it that the host user of `project_id` (of any project, for none) can pass every folder
  // on the way to `path`, which the engine gives to the project's programs: their launcher finds
  // what it binds by its path, as that user. Of the folders that block the way, the engine's own
  // are made searchable by others, and nothing more, so that they still cannot list them: `own`
  // (a folder that the engine makes for what it gives, `path` or above it) and the folders on the
  // way to it that lie in the engine's working directory, which holds its data, where no link lies
  // on that way. Any other one fails, naming the folder, its owner, its mode and the fix, since no
  // program of the project could run. Nothing where the programs run as the engine's own user.
  Result<void> OpenWayTo(std::string_view path, std::string_view project_id = {},
                         std::string_view own = {}) const;

  // When on, `command` runs for `project_id` as its host user (see OwnerOf), seeing `home` and
  // `writable` read-write and the system read-only, and nothing of `hidden` nor of the engine's own
  // files even where those lie below them, with its /tmp and /dev/shm, the processes of the
  // project's user, the memory of all the project's programs together and the bytes and entries of
  // `home` bounded as the settings say. It fails only where the project has no user.
  Result<void> Apply(os::Command& command, std::string_view project_id, std::string home,
                     std::vector<confine::Mount> writable = {},
                     std::vector<std::string> hidden = {}) const;
  // Room for the engine itself to write `bytes` more into `folder`, a folder of the project's that
  // its programs start in, and to add `entries` to it, as Apply bounds them there with `hidden`
  // kept out of their view: refuses, naming the bound, a write that would take the folder past
  // agent.max_disk or the bound of its entries (see confine::ResourceGroup::RoomFor). The room is
  // the caller's while it keeps what this gives. When off, the folder has no bound.
  Result<confine::ResourceGroup::Room> RoomFor(std::string_view project_id,
                                               const os::Folder& folder,
                                               std::vector<std::string> hidden, uint64_t bytes,
                                               uint64_t entries) const;
  // Room for the engine to keep `bytes` more for the project outside its folders (its uploads,
  // attachments and backups), beside the bytes that it keeps for it so already, which `kept`
  // counts once the room is held: they count against agent.max_disk with what `folder` holds, as
  // RoomFor counts it. The refusal names the setting, with what the folder holds, what is kept and
  // what was asked. When off, nothing is bounded.
  Result<confine::ResourceGroup::Room> RoomToKeep(std::string_view project_id,
                                                  const os::Folder& folder,
                                                  std::vector<std::string> hidden,
                                                  const confine::ResourceGroup::Kept& kept,
                                                  uint64_t bytes) const;
  // The same, with `home` held where it was checked: the child is given the folder held, whatever
  // lies at `home` by the time it starts.
  Result<void> ApplyHeld(os::Command& command, std::string_view project_id, std::string home,
                         std::shared_ptr<const os::Folder> held,
                         std::vector<confine::Mount> writable = {},
                         std::vector<std::string> hidden = {}) const;

 private:
  bool enabled_ = true;
  // Set where the engine gives each project a host user of its own.
  std::optional<int64_t> uid_base_;
  uint64_t tmp_bytes_ = confine::kDefaultTmpBytes;
  int max_processes_ = 0;
  uint64_t max_memory_ = static_cast<uint64_t>(AgentConfig().max_memory);
  uint64_t max_disk_ = static_cast<uint64_t>(AgentConfig().max_disk);
  uint64_t max_files_ = static_cast<uint64_t>(AgentConfig().max_files);
  std::vector<std::string> engine_files_;
  // The engine's working directory, by its real path; empty where it is the top of the tree.
  std::string working_folder_;
  std::string network_folder_;
  std::string proxy_socket_;
};

// The host user and group `base` + the project's number; `base` itself for no project. Only one of
// ProjectUsersOf(base).
Result<os::Owner> HostUserOf(int64_t base, std::string_view project_id);

// "NAME=value" entries for a child: such entries as they are, and for a bare NAME our own value,
// when we have one.
std::vector<std::string> NamedEnvironment(const std::vector<std::string>& entries);

}  // namespace loom::corvane::config
