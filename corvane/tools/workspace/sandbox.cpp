/*
 * Maps the paths that a run's tools name to places in its project's directory below one base, and
 * opens, makes and writes there. The constructor examines the base once; RunDirectoryFor then
 * turns the context into a project and its directory, and refuses where either is lacking. Paths
 * are checked twice: as resolved names in ResolveWorkspacePathIn, then by the descriptor of what
 * was really opened in RefuseSibling, because a link may change between the two. Confine hands a
 * command the held project directory in place of its path.
 */
#include "corvane/tools/workspace/sandbox.h"

#include <filesystem>

#include "base/confine/confinement.h"
#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/tools/workspace/checked_folder.h"
#include "corvane/tools/workspace/real_path.h"

namespace loom::corvane::tools {
namespace {

// Both sides are resolved and normalised, so a base that reaches the working directory through a
// link is still recognised. An unknown working directory counts as a different one.
bool IsWorkingDirectory(const std::string& dir) {
  const auto current = os::WorkingDirectory();
  return current &&
         os::NormalizeForCompare(RealOrSame(*current)) == os::NormalizeForCompare(RealOrSame(dir));
}

// An error means that the base is refused; a status with both `installed` and a `reason` is a base
// in use that deserves a warning.
Result<WorkspaceSandboxStatus> ExamineBase(std::string_view raw) {
  if (IsBlank(raw)) return Error(kErrSandboxNotConfigured);
  const std::string base = TRY(os::AbsolutePath(Trim(raw)),
                               "工具沙箱基座绝对化失败，已按未配置处理（每次工具调用 fail-close）");
  // Only a root is its own parent, as "/" is.
  if (os::DirName(base) == base) {
    return Errorf(
        "工具沙箱基座是盘根/文件系统根 {}，已拒绝安装（每次工具调用 fail-close，绝不放开整盘）",
        base);
  }

  WorkspaceSandboxStatus status{.base = base, .installed = true};
  // A base that does not exist yet is accepted, since EnsureTaskCodeDir is called for each run's
  // directory later.
  if (!os::Exists(base)) {
    status.reason = fmt::format(
        "工具沙箱基座 {} 当前不存在，项目工作区将在首轮使用时创建"
        "（若长期不存在请核对 agent.kestrix_work_dir 配置）",
        base);
  } else if (!os::IsDirectory(base)) {
    return Errorf("工具沙箱基座 {} 不是目录，已拒绝安装（每次工具调用 fail-close）", base);
  } else if (IsWorkingDirectory(base)) {
    status.reason = fmt::format(
        "工具沙箱基座等于服务进程目录 {}：项目产物会落在引擎自身部署目录内，"
        "建议改配 git 工作树之外的绝对路径（ISSUE-W4-59）",
        base);
  }
  return status;
}

// A refused base does not make construction fail: its error becomes the `reason`, and later calls
// are refused by their look at `installed`.
WorkspaceSandboxStatus Configure(std::string_view raw) {
  const auto status = ExamineBase(raw);
  return status ? *status : WorkspaceSandboxStatus{.reason = status.error().text()};
}

std::string VolumeOf(std::string_view path) {
  return std::filesystem::path(path).root_name().string();
}

// A path that begins with a separator or a drive is meant as absolute, even where the host does not
// take it so: it starts at the top of the drive, never at `root`.
std::string Anchor(std::string_view path, std::string_view root) {
  // With the root "/w/7", "a/b" becomes "/w/7/a/b". On a POSIX host "\etc" is not absolute, yet it
  // becomes "/etc" and not a name below the root, so that the caller's check of the root refuses
  // it.
  if (os::IsAbsolutePath(path)) return std::string(path);
  const std::string volume = VolumeOf(path);
  if (volume.empty() && !path.starts_with('/') && !path.starts_with('\\'))
    return os::JoinPath(root, path);
  return FirstNonEmpty({volume, VolumeOf(root)}) + "/" +
         TrimLeft(path.substr(volume.size()), "/\\");
}

// Judges the path as written first, then where it really leads. An empty or relative path is taken
// from `root`.
Result<std::string> ResolveAgainstRoot(std::string_view path, const std::string& root) {
  TRY(os::RejectSpecialForms(os::CleanPath(path)), "blocked");
  const std::string absolute = TRY(os::AbsolutePath(Anchor(path, root)), "resolve path");
  std::string real = TRY(os::ResolveReal(absolute), "blocked: resolve real path failed");
  // Both sides have their links followed, else a root reached through a link would refuse its own
  // files. If "/w/7/out" links to "/etc", "out/x" resolves to "/etc/x" and is refused.
  if (!os::WithinRoot(RealOrSame(root), real)) {
    return Errorf("blocked: path escapes workspace root (workspace={}): {}", root, path);
  }
  return real;
}

std::string ProjectOfRun(const Context& ctx) {
  return llm::NamedProject(llm::RunScopeFrom(ctx).project_id);
}

Error SiblingRefusal(std::string_view root, std::string_view sibling, std::string_view path) {
  return Error(kErrSiblingProject)
      .Reword(fmt::format(
          "blocked: path escapes workspace root into sibling project bucket (workspace={}, project_id={}): {}",
          root, sibling, path));
}

}  // namespace

Result<void> Sandbox::CheckWhereItBelongs(const RunDirectory& run) const {
  if (dirs_.IsWhereItBelongs(run.project_id, run.dir)) return {};
  return Errorf("blocked: the project's workspace {} leads elsewhere on the disk", run.dir);
}

// `dirs_` reads the base from `status_`, so `status_` must be initialised first, which the order
// of the members in the class decides.
Sandbox::Sandbox(std::string_view base, config::ProjectConfinement confinement)
    : status_(Configure(base)), dirs_(status_.base, std::move(confinement)) {}

Result<std::string> Sandbox::WorkspaceDirFor(const Context& ctx) const {
  return TRY(RunDirectoryFor(ctx)).dir;
}

// Every refusal comes before EnsureTaskCodeDir, so that no directory is made for a run without a
// usable project.
Result<RunDirectory> Sandbox::RunDirectoryFor(const Context& ctx) const {
  if (!status_.installed) return Error(kErrSandboxNotConfigured);
  const std::string project_id = ProjectOfRun(ctx);
  if (project_id.empty()) {
    return Errorf(
        "工具沙箱按 fail-close 拒绝：本轮运行未绑定项目归属（run scope project_id 为空/0），"
        "无法确定本轮项目工作区根，禁止回落到工作区基座或服务进程目录（ISSUE-W4-59）：基座={}",
        status_.base);
  }
  // The id becomes a directory name, so one that could name another level must stop here.
  if (!IsSafeProjectID(project_id)) {
    return Errorf(
        "工具沙箱按 fail-close 拒绝：project_id={} 不是合法的单层目录名，"
        "无法安全构造项目工作区根（ISSUE-W4-59）",
        Quote(project_id));
  }
  std::string dir = TRY(dirs_.EnsureTaskCodeDir(project_id));
  return RunDirectory{.project_id = project_id, .dir = std::move(dir)};
}

Result<std::string> Sandbox::ResolveWorkspacePathIn(const Context& ctx,
                                                    std::string_view path) const {
  return ResolveWorkspacePathIn(TRY(RunDirectoryFor(ctx)), path);
}

// Lying within the root is not enough, since a sibling project's directory may lie below it too.
Result<std::string> Sandbox::ResolveWorkspacePathIn(const RunDirectory& run,
                                                    std::string_view path) const {
  std::string real = TRY(ResolveAgainstRoot(path, run.dir));
  if (const std::string sibling = dirs_.SiblingProjectAt(run.project_id, real); !sibling.empty()) {
    return SiblingRefusal(run.dir, sibling, path);
  }
  // If the workspace itself had become a link, the root and the path would both resolve through it
  // and still agree; this check catches that.
  TRY(CheckWhereItBelongs(run));
  return real;
}

Result<WorkspacePath> Sandbox::HoldWorkspacePathIn(const Context& ctx,
                                                   std::string_view path) const {
  return HoldWorkspacePathIn(TRY(RunDirectoryFor(ctx)), path);
}

Result<WorkspacePath> Sandbox::HoldWorkspacePathIn(const RunDirectory& run,
                                                   std::string_view path) const {
  std::string real = TRY(ResolveWorkspacePathIn(run, path));
  // `real` has its links followed, so the root must too before one is taken relative to the other:
  // "/w/7" and "/w/7/src/a.cpp" give "src/a.cpp".
  const std::string root = RealOrSame(run.dir);
  os::Folder folder = TRY(dirs_.HoldTaskCodeDir(run.project_id));
  std::string relative = os::ToSlash(TRY(os::RelativePath(root, real)));
  // The workspace itself is written as an empty relative path.
  if (relative == ".") relative.clear();
  return WorkspacePath{std::move(folder), std::move(relative), std::move(real)};
}

// Asks about the descriptor of what is already open, so the answer holds for that very object
// whatever its path names by now. Where the place cannot be told, the error refuses as well.
Result<void> Sandbox::RefuseSibling(std::string_view project_id, const WorkspacePath& path,
                                    std::string_view opened) const {
  if (const std::string sibling = TRY(dirs_.SiblingProjectOpened(project_id, opened),
                                      "blocked: cannot tell where {} lies", path.real);
      !sibling.empty()) {
    return SiblingRefusal(path.folder.path(), sibling, path.real);
  }
  return {};
}

// Opens first and checks after: a file found to be a sibling's is not handed out.
Result<os::File> Sandbox::OpenWorkspaceFile(const Context& ctx, const WorkspacePath& path) const {
  os::File file = TRY(path.folder.Open(path.relative));
  TRY(RefuseSibling(ProjectOfRun(ctx), path, file.descriptor_path()));
  return file;
}

Result<WorkspacePath> Sandbox::HoldWorkspaceFolder(const Context& ctx, const WorkspacePath& path,
                                                   std::string_view relative) const {
  os::Folder folder = TRY(path.folder.Below(relative));
  TRY(RefuseSibling(ProjectOfRun(ctx), path, folder.descriptor_path()));
  // The path is read back from the open folder, not joined from names, so it tells where the
  // folder really lies. `relative` is empty because the result holds that folder itself.
  std::string real = TRY(os::ResolveReal(folder.descriptor_path()),
                         "blocked: cannot tell where {} lies", path.real);
  return WorkspacePath{std::move(folder), "", std::move(real)};
}

Result<os::Folder> Sandbox::MakeWorkspaceFolder(const Context& ctx, const WorkspacePath& path,
                                                std::string_view relative) const {
  return MakeFolderChecked(path.folder, relative, [&](std::string_view opened) {
    return RefuseSibling(ProjectOfRun(ctx), path, opened);
  });
}

// Weighs the growth and not the size, as a file that is replaced gives its blocks back. The caller
// must keep the room until the write is done, or another write could be weighed without this one.
Result<confine::ResourceGroup::Room> Sandbox::RoomFor(const Context& ctx, const WorkspacePath& path,
                                                      uint64_t bytes) const {
  const Growth growth = GrowthOfWrite(path.folder, path.relative, bytes);
  return dirs_.RoomFor(ProjectOfRun(ctx), path.folder, growth.bytes, growth.entries);
}

// The unnamed room is not read; it makes the caller show that it still holds what RoomFor gave.
// `parent` must be a folder already checked, as one from MakeWorkspaceFolder is, and only the last
// name of `path` is used below it.
Result<void> Sandbox::WriteWorkspaceFile(const Context& ctx, const WorkspacePath& path,
                                         const os::Folder& parent, std::string_view data,
                                         const confine::ResourceGroup::Room&) const {
  return WriteChecked(parent, path.name(), data, [&](std::string_view opened) {
    return RefuseSibling(ProjectOfRun(ctx), path, opened);
  });
}

Result<void> Sandbox::MakeDirectoriesIn(const Context& ctx, std::string_view path) const {
  TRY(MakeDirectoriesIn(TRY(RunDirectoryFor(ctx)), path));
  return {};
}

// The result still holds the project's folder with the new directory as its relative path, not the
// new directory itself.
Result<WorkspacePath> Sandbox::MakeDirectoriesIn(const RunDirectory& run,
                                                 std::string_view path) const {
  WorkspacePath dir = TRY(HoldWorkspacePathIn(run, path));
  TRY(MakeFolderChecked(dir.folder, dir.relative, [&](std::string_view opened) {
    return RefuseSibling(run.project_id, dir, opened);
  }));
  return dir;
}

// Bounded by the base and not by a run's directory, so it does not tell one project from another;
// work for a single project goes through ResolveWorkspacePathIn.
Result<std::string> Sandbox::ResolveWithinWorkspaceBase(std::string_view path) const {
  if (!status_.installed) return Error(kErrSandboxNotConfigured);
  return ResolveAgainstRoot(path, status_.base);
}

Result<void> Sandbox::Confine(const Context& ctx, const config::ProjectConfinement& confinement,
                              os::Command& command) const {
  return Confine(TRY(RunDirectoryFor(ctx)), confinement, command);
}

Result<void> Sandbox::Confine(const RunDirectory& run,
                              const config::ProjectConfinement& confinement,
                              os::Command& command) const {
  // Without confinement the command is left as it is, and the workspace is not examined.
  if (!confinement.enabled()) return {};
  TRY(CheckWhereItBelongs(run));
  // The child is given the directory held here, where the layout puts it, not whatever a program
  // of the project leaves at its path by the time the child starts.
  auto held = dirs_.HoldTaskCodeDir(run.project_id);
  if (!held) {
    return Errorf("blocked: the project's workspace {} leads elsewhere on the disk: {}", run.dir,
                  held.error());
  }
  return ConfineHeld(run, std::move(*held), confinement, command);
}

// For a caller that already holds the workspace: its folder is used as given, without the check
// and the new hold of the overload above, so it must have been checked before.
Result<void> Sandbox::Confine(const RunDirectory& run, WorkspacePath checked,
                              const config::ProjectConfinement& confinement,
                              os::Command& command) const {
  if (!confinement.enabled()) return {};
  return ConfineHeld(run, std::move(checked.folder), confinement, command);
}

Result<void> Sandbox::ConfineHeld(const RunDirectory& run, os::Folder held,
                                  const config::ProjectConfinement& confinement,
                                  os::Command& command) const {
  return confinement.ApplyHeld(command, run.project_id, run.dir,
                               std::make_shared<const os::Folder>(std::move(held)), {},
                               dirs_.SiblingProjectDirsIn(run.project_id));
}

bool Sandbox::IsSiblingProject(const Context& ctx, std::string_view real_path) const {
  return !dirs_.SiblingProjectAt(ProjectOfRun(ctx), real_path).empty();
}

// Looks only at the direct entries and stops at the first that is a sibling's. A folder that
// cannot be held or listed gives false, as an empty one does.
bool Sandbox::HoldsSiblingProject(const Context& ctx, std::string_view real_path) const {
  // Listed from the folder held where it was checked, so that one swapped for a link since lists
  // nothing outside.
  const Result<os::Folder> folder = os::Folder::HoldAt(real_path);
  const auto entries = folder ? folder->List() : Result<std::vector<os::FileInfo>>(folder.error());
  return entries && std::ranges::any_of(*entries, [&](const os::FileInfo& entry) {
           return IsSiblingProject(ctx, entry.path);
         });
}

}  // namespace loom::corvane::tools
