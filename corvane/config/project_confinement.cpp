#include "corvane/config/project_confinement.h"

#include <algorithm>

#include "base/confine/confinement.h"
#include "base/core/number.h"
#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/markitdown/markitdown_service.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/folder.h"
#include "base/os/passage.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "base/os/privileged_ports.h"

namespace loom::corvane::config {

namespace {

// Of the network folder, which only the engine may list.
constexpr std::string_view kProxySocketName = "proxy";
// Its relay's socket is made by the child's own user, who alone may make, rename or remove what
// lies there, whatever others learn of its name.
constexpr int kRelayFolderMode = 0700;
// What the engine adds to a folder of its own that blocks the way: search for its group and
// others, never read, so that nobody lists what lies in it.
constexpr int kPassage = 0011;

std::optional<std::string> RealFolder(std::string_view path) {
  auto absolute = os::AbsolutePath(path);
  if (!absolute) return std::nullopt;
  auto real = os::ResolveReal(*absolute);
  return real ? std::optional(std::move(*real)) : std::nullopt;
}

// The group of the build tasks of no project.
constexpr std::string_view kNoProject = "none";

// Who a project's programs are, in what their bounds say.
std::string LabelOf(std::string_view project_id) {
  return project_id.empty() ? "the build tasks of no project"
                            : fmt::format("project {}", project_id);
}

// The folders that the child is given to write and that are its project's, where a repository
// whose top is one of them is its own: the project user's, or the engine's with that user's own
// group, as the shared folder is once later projects' folders lie in it. Each by the path at which
// the child finds it, which is where it lies on the host.
std::vector<std::string> OwnFoldersOf(const confine::Confinement& confinement) {
  std::vector<std::string> own;
  if (!confinement.user) return own;
  const os::Owner& user = *confinement.user;
  const auto add = [&](const std::string& path, const os::Folder* held) {
    const Result<os::FileInfo> info = held != nullptr ? held->Stat("") : os::Stat(path);
    if (!info || !info->is_directory()) return;
    if (info->uid != user.uid && (info->uid != 0 || info->gid != user.gid)) return;
    std::optional<std::string> real = held != nullptr
                                          ? os::ResolveReal(held->descriptor_path()).value_or(path)
                                          : RealFolder(path);
    if (real && std::ranges::find(own, *real) == own.end()) own.push_back(std::move(*real));
  };
  add(confinement.home, confinement.held_home.get());
  for (const confine::Mount& mount : confinement.writable) {
    if (mount.target.empty()) add(mount.source, mount.held.get());
  }
  return own;
}

// git refuses a repository whose top is not its user's ("dubious ownership"), which the shared
// folder is not once it is the engine's: the child's git is told, through its own environment
// settings, which it takes as given on its command line, that those folders are safe, and no
// others.
void TrustOwnRepositories(os::Command& command, const confine::Confinement& confinement) {
  constexpr std::string_view kCount = "GIT_CONFIG_COUNT=";
  const std::vector<std::string> own = OwnFoldersOf(confinement);
  if (own.empty()) return;
  uint64_t count = 0;
  const auto given = std::ranges::find_if(
      command.env, [&](const std::string& entry) { return entry.starts_with(kCount); });
  if (given != command.env.end()) {
    count = ParseUint(std::string_view(*given).substr(kCount.size())).value_or(0);
    command.env.erase(given);
  }
  for (const std::string& folder : own) {
    command.env.push_back(fmt::format("GIT_CONFIG_KEY_{}=safe.directory", count));
    command.env.push_back(fmt::format("GIT_CONFIG_VALUE_{}={}", count, folder));
    ++count;
  }
  command.env.push_back(fmt::format("{}{}", kCount, count));
}

}  // namespace

ProjectConfinement::ProjectConfinement(const Config& config, std::vector<std::string> files,
                                       std::vector<std::string> folders, std::string network_folder)
    : enabled_(config.agent.confine),
      tmp_bytes_(static_cast<uint64_t>(config.agent.tmp_size)),
      max_processes_(config.agent.max_processes),
      max_memory_(static_cast<uint64_t>(config.agent.max_memory)),
      max_disk_(static_cast<uint64_t>(config.agent.max_disk)),
      max_files_(static_cast<uint64_t>(config.agent.max_files)),
      network_folder_(std::move(network_folder)),
      proxy_socket_(network_folder_.empty() ? ""
                                            : os::JoinPath(network_folder_, kProxySocketName)) {
  uid_base_ = ProjectUidBaseOf(config);
  folders.insert(folders.end(), {config.backup.dir, os::DirName(config.log.file)});
  // Without the setting, the knowledge pipeline and the edge node keep their files in the default
  // folder, and chat attachments in one of their own.
  if (config.knowledge.upload_dir.empty()) {
    folders.insert(folders.end(),
                   {KnowledgeConfig().upload_dir, std::string(markitdown::kDefaultUploadDir)});
  } else {
    folders.push_back(config.knowledge.upload_dir);
  }
  // With the folders that hold them, which others may pass but not list: the sandbox of a child
  // that sees where one lies covers it from there, and the launch lets the child's user open the
  // folders on its way (see base/confine). Those that hold what others must not read are narrowed
  // later.
  for (const std::string& folder : folders) {
    if (enabled_ && !folder.empty()) {
      log::WarnIfFailed(os::MakeDirectories(folder, os::kPassableDirectoryMode),
                        "make the engine's own folder failed", {{"folder", folder}});
    }
  }
  files.push_back(config.file);
  files.push_back(network_folder_);
  // Its own program too, which a child that may write where it lies could replace for the next
  // start.
  if (const auto program = os::ExecutablePath()) files.push_back(*program);
  // The engine runs git for its code backup in its working directory, where git takes the
  // repository of that folder or of the nearest one above it. A child that may write there (the
  // base of the work folders may be the engine's own folder) could otherwise rewrite that
  // repository: its history, and its configuration and hooks, which run for whoever uses it next,
  // the operator as root among them.
  if (const auto working = os::WorkingDirectory()) {
    working_folder_ = RealFolder(*working).value_or("");
    if (os::DirName(working_folder_) == working_folder_) working_folder_.clear();
    for (std::string folder = *working;; folder = os::DirName(folder)) {
      files.push_back(os::JoinPath(folder, ".git"));
      if (os::DirName(folder) == folder) break;
    }
  }
  files.insert(files.end(), folders.begin(), folders.end());
  for (const std::string& path : files) {
    if (!path.empty()) engine_files_.push_back(os::AbsolutePath(path).value_or(path));
  }
}

ProjectConfinement ProjectConfinement::Off() {
  ProjectConfinement off;
  off.enabled_ = false;
  return off;
}

ProjectConfinement ProjectConfinement::WithNetwork(std::string network_folder) {
  ProjectConfinement on;
  on.network_folder_ = std::move(network_folder);
  on.proxy_socket_ = os::JoinPath(on.network_folder_, kProxySocketName);
  return on;
}

Result<std::optional<os::Owner>> ProjectConfinement::OwnerOf(std::string_view project_id) const {
  if (!uid_base_) return std::nullopt;
  return TRY(HostUserOf(*uid_base_, project_id));
}

Result<void> ProjectConfinement::OpenWayTo(std::string_view path, std::string_view project_id,
                                           std::string_view own) const {
  if (!enabled_ || !uid_base_ || path.empty()) return {};
  const os::Owner user = TRY(HostUserOf(*uid_base_, project_id), "{}", kConfineSetting);
  // The engine opens only `own` and the folders of its working directory on the way there, along
  // a way that no link bends: a link that a program left on it could lead the engine to open a
  // folder that it keeps to itself. Below `own` lie the projects' folders, which are theirs.
  const std::optional<std::string> real_own = own.empty() ? std::nullopt : RealFolder(own);
  const bool straight = real_own && os::AbsolutePath(own).value_or("") == *real_own;
  // Each pass opens one folder further down; one that stays closed once opened is not ours.
  for (std::string opened;;) {
    const std::optional<os::Barrier> barrier =
        TRY(os::FirstBarrier(path, user), "{}: check the way to {}", kConfineSetting, Quote(path));
    if (!barrier) return {};
    const std::string& folder = barrier->folder;
    // The engine runs as root wherever projects have users of their own.
    const bool engines = barrier->uid == 0 && folder != opened && straight &&
                         os::WithinRoot(folder, *real_own) &&
                         (folder == *real_own ||
                          (!working_folder_.empty() && os::WithinRoot(working_folder_, folder)));
    if (!engines) {
      return Errorf(
          "{} is on, but the programs of a project, which run as host user {}, cannot reach {}: "
          "the folder {} on the way, of owner {}:{} and mode {:04o}, does not let others pass. "
          "Let them pass it (chmod o+x {}), or keep the engine's folders where they can",
          kConfineSetting, user.uid, Quote(path), Quote(folder), barrier->uid, barrier->gid,
          barrier->mode, Quote(folder));
    }
    // The folder that was looked at, held, and changed through what is held: whoever swaps it, or a
    // folder above it, for a link or another folder meanwhile leads the change nowhere else.
    const os::Folder held =
        TRY(os::Folder::HoldAt(folder), "{}: let the programs of projects pass", kConfineSetting);
    const os::FileInfo now =
        TRY(held.Stat(""), "{}: let the programs of projects pass", kConfineSetting);
    if (!now.is_directory() || now.uid != 0) {
      return Errorf("{}: the folder {} changed while it was opened for the programs of projects",
                    kConfineSetting, Quote(folder));
    }
    // Another that gives the programs of projects their way at the same time may have opened it.
    if ((now.mode & kPassage) != kPassage) {
      const int mode = (barrier->mode & ~0777) | now.mode | kPassage;
      TRY(held.SetMode("", mode), "{}: let the programs of projects pass", kConfineSetting);
      log::Info(
          "a folder of the engine's now lets the programs of projects pass, but not list it",
          {{"folder", folder}, {"mode", fmt::format("{:04o}", mode)}, {"on_the_way_to", path}});
    }
    opened = folder;
  }
}

Result<void> ProjectConfinement::Apply(os::Command& command, std::string_view project_id,
                                       std::string home, std::vector<confine::Mount> writable,
                                       std::vector<std::string> hidden) const {
  if (!enabled_) return {};
  const std::optional<os::Owner> user = TRY(OwnerOf(project_id), "{}", kConfineSetting);
  hidden.insert(hidden.end(), engine_files_.begin(), engine_files_.end());
  command.confinement = confine::Confinement{
      .home = std::move(home),
      .writable = std::move(writable),
      .hidden = std::move(hidden),
      .network = {.proxy_socket = proxy_socket_},
      .user = user,
      .tmp_bytes = tmp_bytes_,
      .max_processes = max_processes_,
      .max_file_bytes = max_disk_,
      .group = project_id.empty() ? std::string(kNoProject) : std::string(project_id),
      .group_label = LabelOf(project_id),
      .max_memory = max_memory_,
      .max_disk = max_disk_,
      .max_files = max_files_,
      .max_disk_setting = "agent.max_disk",
      .max_files_setting = "agent.max_files",
      .on_bound =
          [project = std::string(project_id)](const std::string& text) {
            log::Warn("a bound of a project's programs held",
                      {{"project_id", project}, {"reason", text}});
          },
      .required_by = std::string(kConfineSetting)};
  return {};
}

Result<confine::ResourceGroup::Room> ProjectConfinement::RoomFor(std::string_view project_id,
                                                                 const os::Folder& folder,
                                                                 std::vector<std::string> hidden,
                                                                 uint64_t bytes,
                                                                 uint64_t entries) const {
  if (!enabled_) return confine::ResourceGroup::Room();
  os::Command command;
  TRY(Apply(command, project_id, folder.path(), {}, std::move(hidden)));
  return confine::ResourceGroup::RoomFor(*confine::ConfinementOf(command), folder, bytes, entries);
}

Result<confine::ResourceGroup::Room> ProjectConfinement::RoomToKeep(
    std::string_view project_id, const os::Folder& folder, std::vector<std::string> hidden,
    const confine::ResourceGroup::Kept& kept, uint64_t bytes) const {
  if (!enabled_) return confine::ResourceGroup::Room();
  os::Command command;
  TRY(Apply(command, project_id, folder.path(), {}, std::move(hidden)));
  return confine::ResourceGroup::RoomToKeep(*confine::ConfinementOf(command), folder, kept, bytes,
                                            "agent.max_disk");
}

std::optional<int64_t> ProjectUidBaseOf(const Config& config) {
  if (!config.agent.confine || !confine::CanChangeUsers()) return std::nullopt;
  return config.agent.project_uid_base;
}

ProjectUserRange ProjectUsersOf(int64_t base) {
  return {.first = base, .last = std::min(base + kProjectUsers - 1, kLastProjectUid)};
}

Result<os::Owner> HostUserOf(int64_t base, std::string_view project_id) {
  const std::optional<uint64_t> number = project_id.empty() ? 0 : ParseUint(project_id);
  const int64_t last = ProjectUsersOf(base).last;
  if (!number || *number > static_cast<uint64_t>(last - base)) {
    return Errorf(
        "project {} has no host user of its own: its id is no number that, added to "
        "agent.project_uid_base {}, goes no higher than {}",
        Quote(project_id), base, last);
  }
  const int id = static_cast<int>(base + static_cast<int64_t>(*number));
  return os::Owner{.uid = id, .gid = id};
}

Result<void> ProjectConfinement::ApplyHeld(os::Command& command, std::string_view project_id,
                                           std::string home, std::shared_ptr<const os::Folder> held,
                                           std::vector<confine::Mount> writable,
                                           std::vector<std::string> hidden) const {
  TRY(Apply(command, project_id, std::move(home), std::move(writable), std::move(hidden)));
  if (confine::Confinement* confinement = confine::ConfinementOf(command)) {
    confinement->held_home = std::move(held);
    TrustOwnRepositories(command, *confinement);
  }
  return {};
}

Result<std::optional<confine::InboundPort>> ProjectConfinement::ServeAt(os::Command& command,
                                                                        int port) const {
  if (!command.confinement) return std::nullopt;
  // The relay listens with the engine's rights, which may be more than the program's own.
  if (const int first = os::FirstUnprivilegedPort(); port < first) {
    return Errorf(
        "{} is on: a hosted program is reached only at a port that it could listen on itself, "
        "from {} up; port {} is kept for this host's own services",
        kConfineSetting, first, port);
  }
  if (network_folder_.empty()) {
    return Errorf("{} is on, but the engine has no network folder for the relay to port {}",
                  kConfineSetting, port);
  }
  confine::InboundPort inbound{.port = port,
                               .folder = os::JoinPath(network_folder_, crypto::ShortId("in-"))};
  TRY(os::MakeDirectory(inbound.folder, kRelayFolderMode), "the relay's folder");
  TRY(os::SetMode(inbound.folder, kRelayFolderMode), "the relay's folder");
  confine::Confinement& confinement = *confine::ConfinementOf(command);
  if (confinement.user)
    TRY(confine::GiveTo(inbound.folder, *confinement.user), "the relay's folder");
  confinement.network.inbound.push_back(inbound);
  return inbound;
}

std::vector<std::string> NamedEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> named;
  for (const std::string& entry : entries) {
    if (entry.contains('=')) {
      named.push_back(entry);
    } else if (const auto value = os::LookupEnv(entry)) {
      named.push_back(entry + "=" + *value);
    }
  }
  return named;
}

}  // namespace loom::corvane::config
