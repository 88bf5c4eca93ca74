#include "corvane/deploy/local_hosting.h"

#include <algorithm>

#include "base/confine/confinement.h"
#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/deploy/build_tools.h"
#include "corvane/deploy/copy_tree.h"

namespace loom::corvane::deploy {
namespace {

constexpr int kProgramMode = 0755;
// A hosted program's folder and its log, whose output may hold anything: its user's alone.
constexpr int kProgramDirMode = 0700;
constexpr int kServerLogMode = 0600;
constexpr std::string_view kServerLog = "server.log";
constexpr int64_t kMaxPort = 65535;
// What a visitor of a hosted program's port is told while no program answers there.
constexpr std::string_view kNotRunningBody = "the project's program is not running\n";
const std::string kNotRunning = fmt::format(
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
    kNotRunningBody.size(), kNotRunningBody);

std::string NewProduct(const StagingDir& staging) { return os::JoinPath(staging.path, "new"); }
std::string OldProduct(const StagingDir& staging) { return os::JoinPath(staging.path, "old"); }

// Also false below a link, which a build could point at anything. Each step is looked at beneath
// the source held, so that a folder swapped meanwhile cannot lead the look outside.
bool IsOwnDirectory(const std::string& root, std::string_view relative) {
  const Result<os::Folder> source = os::Folder::Hold(root);
  std::string path;
  return source && std::ranges::all_of(Split(relative, "/"), [&](const std::string& element) {
           const Result<os::FileInfo> entry = source->StatLink(path = os::JoinPath(path, element));
           return entry && entry->is_directory();
         });
}

Result<std::string> BuildSPA(const Context& ctx, const config::ProjectConfinement& confinement,
                             uint64_t project_id, const std::string& source_dir) {
  const os::RunResult build =
      RunBuildTool(ctx, confinement, project_id, kNpmProgram, {"run", "build"}, source_dir);
  if (!build.outcome) {
    return Errorf("npm run build failed: {}\nOutput: {}", build.outcome.error(), build.out.text);
  }
  for (const std::string_view output : {"dist", "build", ".output/public"}) {
    if (IsOwnDirectory(source_dir, output)) return os::JoinPath(source_dir, output);
  }
  return Errorf("cannot find build output (dist/build/.output/public) in {}", source_dir);
}

// What the copy of an entry writes of the disk: all of a file's size, where its holes take none,
// and once for each of its names.
uint64_t CopiedBytes(const os::FileInfo& entry) {
  return static_cast<uint64_t>(
      std::max<int64_t>({entry.allocated, entry.is_file() ? entry.size : 0, 0}));
}

// The product is a folder of the project's, which its bounds hold as they hold what its programs
// write: an output (a folder, or a program's one file) that would pass them is not copied. It is
// counted as it is then, each entry by what its copy writes; a program of the project that still
// writes there meanwhile adds to the copy what it writes.
Result<void> CheckRoomForCopy(const config::ProjectConfinement& confinement, uint64_t project_id,
                              const std::string& source, const std::string& product) {
  if (!confinement.enabled()) return {};
  const os::FileInfo seen = TRY(os::StatLink(source), "stat source");
  os::Holding copied{.bytes = CopiedBytes(seen), .entries = 1};
  if (seen.is_directory()) {
    const os::Folder tree = TRY(os::Folder::HoldAt(source), "stat source");
    copied = TRY(tree.Count());
    copied.bytes = 0;
    TRY(tree.Walk({}, [&](const os::FileInfo& entry) {
      copied.bytes += CopiedBytes(entry);
      return os::WalkStep::kContinue;
    }));
  }
  if (!copied.uncounted.empty()) {
    return Errorf("source {} cannot be counted whole: {}", Quote(source), copied.uncounted);
  }
  TRY(os::MakeDirectories(product));
  const os::Folder target = TRY(os::Folder::HoldAt(product));
  TRY(confinement.RoomFor(std::to_string(project_id), target, {}, copied.bytes, copied.entries));
  return {};
}

}  // namespace

struct LocalHosting::Ending {
  Canceller ended;
  mutable std::mutex mutex;
  std::optional<Result<void>> outcome;  // Guarded by `mutex`.
};

std::string StagingRootOf(std::string_view web_root) {
  const std::string absolute = os::AbsolutePath(web_root).value_or(std::string(web_root));
  return os::JoinPath(os::DirName(os::ResolveReal(absolute).value_or(absolute)), ".deploy");
}

std::string PublishedRootOf(std::string_view web_root) {
  return os::JoinPath(web_root, "projects");
}

std::string HostedRootOf(std::string_view web_root) {
  const std::string absolute = os::AbsolutePath(web_root).value_or(std::string(web_root));
  return os::JoinPath(os::DirName(os::ResolveReal(absolute).value_or(absolute)), "hosted");
}

std::string LocalHosting::GetPublicURL(uint64_t project_id) const {
  return fmt::format("{}/public/projects/{}/", server_url_, project_id);
}

Result<std::string> LocalHosting::DeployStaticSite(uint64_t project_id,
                                                   const std::string& source_dir) {
  return PublishTree(project_id, source_dir, "copy static files", "static site deployed");
}

Result<std::string> LocalHosting::DeploySPA(const Context& ctx, uint64_t project_id,
                                            const std::string& source_dir,
                                            const std::string& build_dir) {
  if (!build_dir.empty()) {
    return PublishTree(project_id, build_dir, "copy SPA build", "SPA deployed from build dir");
  }
  if (source_dir.empty()) {
    return Error("either build_dir or source_dir must be provided for SPA deployment");
  }
  const std::string output = TRY(BuildSPA(ctx, confinement_, project_id, source_dir));
  return PublishTree(project_id, output, "copy SPA build", "SPA deployed with npm build");
}

Result<std::string> LocalHosting::DeployGoBinary(uint64_t project_id, const std::string& program,
                                                 int64_t port) {
  const StagingDir staging = TRY(NewStagingDir());
  const std::string name = os::BaseName(program);
  const std::string copy = os::JoinPath(NewProduct(staging), name);
  TRY(os::MakeDirectory(NewProduct(staging), kProgramDirMode), "copy binary");
  TRY(CheckRoomForCopy(confinement_, project_id, program, NewProduct(staging)), "copy binary");
  TRY(CopyRegularFile(program, copy), "copy binary");
  std::ignore = os::SetMode(copy, kProgramMode);  // If it matters, the start says so.
  // Its program may write in its folder, as the project's own user where it runs as one.
  TRY(GiveToProject(project_id, NewProduct(staging)), "copy binary");
  // What the project published before is taken down, as any deployment replaces it.
  const StagingDir site = TRY(NewStagingDir());
  TRY(os::MakeDirectory(NewProduct(site)), "clean target dir");

  const Started started = TRY([&]() -> Result<Started> {
    const std::lock_guard lock(mutex_);
    programs_.erase(project_id);
    TRY(SwapIn(ProgramDir(project_id), staging));
    TRY(SwapIn(ProjectDir(project_id), site));
    return TRY(StartProgram(project_id, name, port), "start go binary");
  }());
  TRY(AwaitStart(*started.ending), "start go binary");
  const std::string url = fmt::format("http://localhost:{}", port);
  log::Info("Go binary deployed", {{"project", project_id}, {"pid", started.pid}, {"url", url}});
  return url;
}

Result<void> LocalHosting::AwaitStart(const Ending& ending) const {
  ending.ended.context().WithTimeout(kStartTime, clock_).Wait();
  const std::lock_guard lock(ending.mutex);
  if (!ending.outcome) return {};
  if (*ending.outcome) return Error("the program ended as it started, with exit code 0");
  return ending.outcome->error().Wrap("the program ended as it started");
}

Result<void> LocalHosting::GiveToProject(uint64_t project_id, const std::string& path) const {
  const std::optional<os::Owner> owner = TRY(confinement_.OwnerOf(std::to_string(project_id)));
  if (owner) TRY(confine::GiveTo(path, *owner));
  return {};
}

// Beside the web root, so that a rename reaches the one from the other.
Result<StagingDir> LocalHosting::NewStagingDir() const {
  const std::string root = StagingRootOf(web_root_);
  const std::string name = crypto::ShortId(".deploy-");
  const std::string path = os::JoinPath(root, name);
  TRY(os::MakeDirectories(path), "create staging dir");
  // What it then holds (an old product whose program may still write in it, a build's output) is
  // removed from folders opened one below the other, so that no link left there leads elsewhere.
  auto held = std::make_shared<const os::Folder>(TRY(os::Folder::Hold(root), "create staging dir"));
  return StagingDir{path, ScopeExit([held, name] {
                      log::WarnIfFailed(held->RemoveAll(name), "remove staging dir failed");
                    })};
}

void LocalHosting::Stop() {
  lifetime_.Cancel();
  const std::lock_guard lock(mutex_);
  programs_.clear();
  ports_.clear();
}

std::string LocalHosting::ProjectDir(uint64_t project_id) const {
  return os::JoinPath(PublishedRootOf(web_root_), std::to_string(project_id));
}

std::string LocalHosting::ProgramDir(uint64_t project_id) const {
  return os::JoinPath(HostedRootOf(web_root_), std::to_string(project_id));
}

Result<std::string> LocalHosting::PublishTree(uint64_t project_id, const std::string& source,
                                              std::string_view copy_step,
                                              std::string_view log_message) {
  const StagingDir staging = TRY(NewStagingDir());
  if (os::WithinRoot(source, staging.path)) {
    return Errorf("{}: source {} holds the engine's own directory", copy_step, Quote(source));
  }
  TRY(CheckRoomForCopy(confinement_, project_id, source, NewProduct(staging)), "{}", copy_step);
  TRY(CopyDir(source, NewProduct(staging)), "{}", copy_step);

  const std::lock_guard lock(mutex_);
  TRY(SwapIn(ProjectDir(project_id), staging));
  log::Info(log_message, {{"project", project_id}, {"target", ProjectDir(project_id)}});
  return GetPublicURL(project_id);
}

Result<void> LocalHosting::SwapIn(const std::string& target, const StagingDir& staging) const {
  TRY(os::MakeDirectories(os::DirName(target)), "clean target dir");
  const bool replaces = os::Exists(target);
  if (replaces) TRY(os::Rename(target, OldProduct(staging)), "clean target dir");

  const Result<void> swapped = os::Rename(NewProduct(staging), target);
  if (!swapped && replaces) {
    log::ErrorIfFailed(os::Rename(OldProduct(staging), target), "put previous product back failed");
  }
  return swapped;
}

Result<LocalHosting::Started> LocalHosting::StartProgram(uint64_t project_id, std::string_view name,
                                                         int64_t port) {
  TRY(lifetime_.context().Check());
  const std::string directory = TRY(os::AbsolutePath(ProgramDir(project_id)));
  // The program's folder, which an earlier run of the program may have written: its log is
  // opened below the folder held, never through a link left there, and that folder is what the
  // program is given.
  auto product = std::make_shared<const os::Folder>(TRY(os::Folder::Hold(directory)));
  const std::optional<os::Owner> owner = TRY(confinement_.OwnerOf(std::to_string(project_id)));
  std::optional<os::Folder> owned;
  if (owner) owned = TRY(product->OwnedBy(*owner));
  const os::File log_file = TRY(
      (owned ? *owned : *product).Open(kServerLog, os::File::Access::kTruncate, kServerLogMode));
  os::Command command{.program = os::JoinPath(directory, name),
                      .dir = directory,
                      .output_file = log_file.descriptor_path()};
  TRY(confinement_.ApplyHeld(command, std::to_string(project_id), directory, std::move(product)));
  ScopeExit relay_folder_removal;
  if (port > 0 && port <= kMaxPort) {
    if (const auto inbound = TRY(confinement_.ServeAt(command, static_cast<int>(port)))) {
      // The program may write its relay's folder: it is removed from the engine's folder that
      // holds it, never through a link left inside.
      relay_folder_removal = ScopeExit([folder = inbound->folder] {
        const auto removed = [&]() -> Result<void> {
          return TRY(os::Folder::Hold(os::DirName(folder))).RemoveAll(os::BaseName(folder));
        };
        log::WarnIfFailed(removed(), "remove the hosted program's relay failed");
      });
      // Only a socket that the program's own user made and listens on is handed a visitor.
      const std::optional<os::Owner>& user = confine::ConfinementOf(command)->user;
      TRY(HoldPort(project_id, inbound->port, confine::InboundSocketOf(*inbound),
                   user ? std::optional(user->uid) : std::nullopt));
    }
  }
  os::Process process = TRY(os::Process::Start(command));
  const int pid = process.pid();
  Hosted& hosted = programs_.try_emplace(project_id, lifetime_.context()).first->second;
  auto ending = std::make_shared<Ending>();
  const bool watched = hosted.waiter.Spawn([project_id, process = std::move(process),
                                            relay_folder_removal = std::move(relay_folder_removal),
                                            ending](const Context& ctx) mutable {
    Result<void> outcome = process.Wait(ctx).outcome;
    // The program's relay goes with it, before its end is told. Its sandbox, which is torn down
    // only after the program has ended, may still take connections there for a while and close
    // them unanswered; with no socket there, the port's relay tells each visitor from now on
    // that no program runs.
    relay_folder_removal = ScopeExit();
    log::WarnIfFailed(outcome, "go binary process exited", {{"project", project_id}});
    {
      const std::lock_guard lock(ending->mutex);
      ending->outcome = std::move(outcome);
    }
    ending->ended.Cancel();
  });
  if (!watched) return Error("hosting is stopped");
  return Started{.pid = pid, .ending = std::move(ending)};
}

Result<void> LocalHosting::HoldPort(uint64_t project_id, int port, std::string socket_path,
                                    std::optional<int> maker) {
  const auto held = ports_.find(project_id);
  if (held != ports_.end() && held->second.port == port) {
    return held->second.relay->Retarget(std::move(socket_path), maker);
  }
  HeldPort listening{.port = port,
                     .relay = TRY(http::PortRelay::Listen(
                         listen_host_, port, std::move(socket_path), {}, maker, kNotRunning))};
  ports_.insert_or_assign(project_id, std::move(listening));
  return {};
}

}  // namespace loom::corvane::deploy
