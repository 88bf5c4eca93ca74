#include "corvane/app/wiring/core.h"

#include "base/confine/confinement.h"
#include "base/confine/resource_group.h"
#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/markitdown/markitdown_service.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "base/os/scheduling.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/app/wiring/backups.h"
#include "corvane/backup/code_backup.h"
#include "corvane/deploy/local_hosting.h"
#include "corvane/media/media_paths.h"
#include "corvane/model/media_task.h"
#include "corvane/tools/workspace/work_dirs.h"
#include "protocol/build_info.h"

namespace loom::corvane::wiring {
namespace {

// Traversable by the users of confined programs, who reach in only by the names bound in, and
// listed by nobody else.
constexpr int kNetworkFolderMode = 0711;

// A second engine of the host that would give its projects users of this one's would share with
// them all that they own on the host: it does not start.
std::optional<config::ProjectUserClaim> ClaimProjectUsers(const config::Config& config) {
  const std::optional<int64_t> base = config::ProjectUidBaseOf(config);
  if (!base) return std::nullopt;
  Result<config::ProjectUserClaim> claim =
      config::ProjectUserClaim::Claim(config.agent.project_user_claims, *base,
                                      os::WorkingDirectory().value_or("an unknown folder"));
  if (!claim) {
    log::Fatal("the host users of this engine's projects are not its own, so it does not start",
               {{"error", claim.error()}});
  }
  return std::move(*claim);
}

std::string MakeNetworkFolder(const config::Config& config) {
  if (!config.agent.confine) return {};
  const std::string folder = os::JoinPath(os::TempDirectory(), crypto::ShortId("corvane-net-"));
  Result<void> made = os::MakeDirectory(folder, kNetworkFolderMode);
  if (made) made = os::SetMode(folder, kNetworkFolderMode);
  if (!made) {
    log::Error("the folder of confined programs' network cannot be made, so none of them starts",
               {{"folder", folder}, {"error", made.error()}});
  }
  return folder;
}

// The dashboard's sockets may take at most half the descriptors that the engine may hold, so that
// its requests, its database and its files keep the other half however many clients come.
http::ConnectionLimit::Caps DashboardCaps(const config::WSConfig& settings) {
  return {.total = http::WithinHalfTheDescriptors(
              settings.max_conns,
              "ws.max_conns is more than half the engine's descriptor limit, which caps it"),
          .per_key = settings.max_conns_per_address};
}

handler::DashboardLimits DashboardLimits(const config::WSConfig& settings) {
  return {.max_subscriptions = static_cast<size_t>(settings.max_subscriptions),
          .max_channel_bytes = static_cast<size_t>(settings.max_channel_bytes),
          .max_queued_bytes = static_cast<size_t>(settings.max_queued_bytes)};
}

// The engine's folders in its working directory that an earlier run made for anyone to list are
// narrowed as what it makes now is made, so that no other user lists them: those on the way to the
// projects' folders and to its own, the coding agent's work base and the folders on the way to
// where a build task's session logs are mounted among them, to a passage for the projects' users
// (OpenTheWays then opens those of them that block the way, and a launch lets a child's user open
// the folders on its way to its mounts), its logs and the products that it serves to itself alone
// (KeepPrivate narrows the rest of its own). The operator's folders elsewhere stay as they are.
void NarrowTheFolders(const config::Config& config) {
  const Result<std::string> working = os::WorkingDirectory();
  if (!working) return;
  const auto narrow = [&](std::string_view folder, int most) {
    if (folder.empty()) return;
    log::WarnIfFailed(os::NarrowDirectoryBelow(*working, folder, most),
                      "narrowing a folder of the engine's failed", {{"folder", folder}});
  };
  // The folder and each above it, up to the working directory, to a passage.
  const auto narrow_the_way = [&](std::string_view folder) {
    const Result<std::string> absolute = folder.empty() ? Error("none") : os::AbsolutePath(folder);
    if (!absolute) return;
    for (std::string at = *absolute;
         at != *working && at != os::DirName(at) && os::WithinRoot(*working, at);
         at = os::DirName(at)) {
      narrow(at, os::kPassableDirectoryMode);
    }
  };
  const std::string work_dir = Trim(config.agent.kestrix_work_dir);
  const std::string upload_dir = config.knowledge.upload_dir;
  for (const std::string& folder :
       {work_dir.empty() ? "" : agent::SessionLogDirOf(work_dir), Trim(config.agent.workspace_root),
        agent::DefaultSessionLogDir(), std::string(deploy::kWebRoot),
        deploy::StagingRootOf(deploy::kWebRoot), deploy::HostedRootOf(deploy::kWebRoot),
        BackupDirectory(), config.backup.dir, os::DirName(config.log.file),
        upload_dir.empty() ? std::string(config::KnowledgeConfig().upload_dir) : upload_dir,
        upload_dir.empty() ? std::string(markitdown::kDefaultUploadDir) : "",
        std::string(media::kMediaRoot)}) {
    narrow_the_way(folder);
  }
  const std::string published = deploy::PublishedRootOf(deploy::kWebRoot);
  narrow(os::DirName(config.log.file), os::kPrivateDirectoryMode);
  narrow(published, os::kPrivateDirectoryMode);
  for (const os::FileInfo& site :
       os::ReadDirectory(published).value_or(std::vector<os::FileInfo>())) {
    narrow(site.path, os::kPrivateDirectoryMode);
  }
}

// Backups hold every project's rows, uploads a project's documents, media what was made for it,
// which the engine alone serves, and the hosted programs' folder their programs and logs: the
// engine's alone, whatever the modes they were made with (the last lets the projects' users pass).
// Its logs are made so, and its key. What a store cut short as the engine last ended left goes.
void KeepPrivate(const config::Config& config) {
  for (const std::string& folder :
       {BackupDirectory(), config.knowledge.upload_dir,
        std::string(config::KnowledgeConfig().upload_dir),
        std::string(markitdown::kDefaultUploadDir), std::string(media::kMediaRoot),
        deploy::HostedRootOf(deploy::kWebRoot)}) {
    if (folder.empty()) continue;
    log::WarnIfFailed(os::MakePrivateDirectories(folder),
                      "keeping a folder of the engine's to itself failed", {{"folder", folder}});
  }
  // A store cut short as the engine last ended (an upload, an edge node's delivery, a database
  // backup, generated media) left its draft, which no row names and which would count against its
  // project for good. Media lie in a folder of each kind's for each project.
  std::vector<std::string> stores{BackupDirectory(), config.knowledge.upload_dir,
                                  std::string(config::KnowledgeConfig().upload_dir),
                                  std::string(markitdown::kDefaultUploadDir)};
  const auto folders_in = [](const std::string& folder) {
    std::vector<std::string> found;
    for (const os::FileInfo& entry :
         os::ReadDirectory(folder).value_or(std::vector<os::FileInfo>())) {
      if (entry.is_directory()) found.push_back(entry.path);
    }
    return found;
  };
  for (const std::string& kind : folders_in(std::string(media::kMediaRoot))) {
    std::ranges::move(folders_in(kind), std::back_inserter(stores));
  }
  for (const std::string& folder : stores) {
    if (folder.empty()) continue;
    log::WarnIfFailed(os::RemoveDrafts(folder), "removing what a write cut short left failed",
                      {{"folder", folder}});
  }
  // Its configuration holds its secrets; its folder may let the programs of projects pass.
  if (!config.file.empty()) {
    log::WarnIfFailed(os::KeepFromOthers(config.file),
                      "keeping the engine's configuration from other users failed",
                      {{"file", config.file}});
  }
}

// What the engine gives the programs of projects, each of them a folder of its own, all of whose
// folders on the way the users of those programs must pass. Start fails where one of them cannot.
void OpenTheWays(const config::Config& config, const config::ProjectConfinement& confinement,
                 const std::string& network_folder) {
  const std::string work_dir = Trim(config.agent.kestrix_work_dir);
  const std::string workspace_root = Trim(config.agent.workspace_root);
  for (const std::string& folder :
       {work_dir, workspace_root, agent::DefaultSessionLogDir(), network_folder,
        std::string(deploy::kWebRoot), deploy::StagingRootOf(deploy::kWebRoot),
        deploy::HostedRootOf(deploy::kWebRoot)}) {
    if (const Result<void> open = confinement.OpenWayTo(folder, "", folder); !open) {
      log::Fatal(
          "the programs of projects cannot reach their folders, so the engine does not start",
          {{"error", open.error()}});
    }
  }
}

}  // namespace

Core::Core(config::Config settings, db::Database database, Clock& engine_clock)
    : config(std::move(settings)),
      project_users(ClaimProjectUsers(config)),
      network_folder(MakeNetworkFolder(config)),
      network_folder_removal([folder = network_folder] {
        if (!folder.empty()) std::ignore = os::RemoveAll(folder);
      }),
      // Other projects' products, hosted or being built, and their media are theirs, and backups
      // hold every project's data, wherever the base of the work folders lies. Nor may a project's
      // program change which project claimed the shared directory, in either base of them.
      confinement(config,
                  {std::string(secrets::kDefaultKeyFile),
                   tools::WorkDirs(Trim(config.agent.kestrix_work_dir)).OwnerFile(),
                   tools::WorkDirs(Trim(config.agent.workspace_root)).OwnerFile()},
                  {std::string(deploy::kWebRoot), deploy::StagingRootOf(deploy::kWebRoot),
                   deploy::HostedRootOf(deploy::kWebRoot), std::string(media::kMediaRoot),
                   BackupDirectory()},
                  network_folder),
      db(std::move(database)),
      kept_rows(db),
      store_room(
          db, tools::WorkDirs(config.agent.kestrix_work_dir, confinement),
          [](std::string_view project_id) {
            using model::MediaType;
            std::vector folders{media::OutputDir(MediaType::kImage, project_id),
                                media::OutputDir(MediaType::kVideo, project_id),
                                media::OutputDir(MediaType::kMusic, project_id)};
            // No row records a restored clone.
            std::ranges::move(
                backup::RestoredCodeOf(os::JoinPath(BackupDirectory(), "restore"), project_id),
                std::back_inserter(folders));
            return folders;
          },
          config.platform.project_id,
          {FirstNonEmpty({config.knowledge.upload_dir, "./data/uploads"}), BackupDirectory()},
          kept_rows),
      row_room(store_room, kept_rows, config.platform.project_id,
               confinement.enabled() ? static_cast<uint64_t>(config.agent.max_disk) : 0),
      clock(engine_clock),
      started_at(clock.Now()),
      outbound_guard(http::PublicAddressGuard(config.outbound.allowed_hosts)),
      hub(clock),
      channels(clock),
      health_handler({.version = std::string(protocol::kBuildInfo.version),
                      .started_at = started_at,
                      .multi_project = config.platform.multi_project},
                     db, hub, clock),
      ws_handler(hub, channels, clock, config.cors.allow_origins, DashboardCaps(config.ws),
                 DashboardLimits(config.ws)) {
  if (!confinement.proxy_socket().empty()) {
    // Confined programs run as the users of their projects, or as the engine's own user; no other
    // user of the host goes out as a project.
    auto proxy = http::OutboundProxy::Listen(
        confinement.proxy_socket(), outbound_guard, {},
        [confined = confinement](int uid) { return confined.IsProjectUser(uid); });
    if (proxy) {
      outbound_proxy = std::move(*proxy);
    } else {
      log::Error("confined programs have no way out, so none of them starts",
                 {{"error", proxy.error()}});
    }
  }
  NarrowTheFolders(config);
  KeepPrivate(config);
  OpenTheWays(config, confinement, network_folder);
  if (!confinement.enabled()) {
    log::Warn(
        "agent.confine is off: commands, the coding agent, builds and hosted programs that the "
        "engine starts for a project run unconfined, with the engine's own rights, files and "
        "environment");
  } else if (!confine::CanChangeUsers()) {
    log::Warn(
        "the engine does not run as root, so it cannot give each project a host user of its own: "
        "commands, the coding agent, builds and hosted programs run as the engine's own user, "
        "and can read every file of this host's system folders that the engine's user may read, "
        "outside the few hidden ones; the number of their processes has no bound");
  }
  // Each project's programs share the CPU as a group, so the engine, which answers every project
  // and starts their programs, takes its turns ahead of a busy one's.
  if (confinement.enabled()) os::TakeShortTurns();
  if (const Result<void> groups = confine::ResourceGroupsAvailable();
      confinement.enabled() && !groups) {
    log::Warn(
        "agent.confine is on, but the engine can make no control group, so the memory that a "
        "project's programs hold together (agent.max_memory) and their share of the CPU have no "
        "bound, and those that run when their folder passes agent.max_disk go on (new ones are "
        "still refused)",
        {{"error", groups.error()}});
  }
}

void Core::BindRoutes(const handler::RouteGroups& groups) {
  health_handler.BindRoutes(groups);
  ws_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
