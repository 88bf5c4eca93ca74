#pragma once

#include <string>
#include <string_view>

#include "base/confine/confinement.h"
#include "base/core/context.h"
#include "base/core/result.h"
#include "base/os/folder.h"
#include "base/os/process.h"
#include "corvane/config/project_confinement.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::tools {

inline constexpr Sentinel kErrSandboxNotConfigured{
    "工具沙箱根未配置：agent.kestrix_work_dir 与 agent.workspace_root 均为空，"
    "已拒绝本次文件/命令工具调用（fail-close）——沙箱绝不回落到服务进程目录，"
    "请宿主配置绝对路径的工作区基座后重试（ISSUE-W4-59）"};

// What every refusal of a path that leads into another project's directory is, whatever it says.
inline constexpr Sentinel kErrSiblingProject{"path leads into another project's directory"};

// A path that the sandbox admitted, to be touched only beneath the run's project directory, which
// is held open: a program of the project that swaps an entry on the way for a link after the check
// cannot lead the engine out of that directory.
struct WorkspacePath {
  os::Folder folder;     // the run's project directory
  std::string relative;  // below `folder`; empty for the directory itself
  std::string real;      // the real path that the check found, to name in answers

  // The folder that holds the entry, below `folder`, and the entry's name in it.
  std::string parent() const {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
  }
  std::string name() const { return relative.substr(relative.rfind('/') + 1); }
};

// The run's project directory, created and claimed once for one call that works in it, which the
// calls of the sandbox that take it check against rather than claiming it again. It is good for
// that call alone: the project's programs may change what lies there before the next one.
struct RunDirectory {
  std::string project_id;
  std::string dir;  // absolute
};

struct WorkspaceSandboxStatus {
  std::string base;  // Absolute; empty when nothing was installed.
  bool installed = false;
  std::string reason;  // A warning, or why the base was refused.
};

// Keeps every tool inside the directory of its run's project (llm::RunScope). It fails closed: no
// base, no project or an unsafe project id refuses the call. Immutable and thread-safe.
class Sandbox {
 public:
  // A blank base, a file-system root and a file are not installed; see `status`. A project's
  // directory is given to the owner that `confinement` names for it.
  explicit Sandbox(std::string_view base,
                   config::ProjectConfinement confinement = config::ProjectConfinement::Off());

  const WorkspaceSandboxStatus& status() const { return status_; }

  // The absolute directory of the run's project, created and claimed.
  Result<std::string> WorkspaceDirFor(const Context& ctx) const;
  // The same, for the calls below that take it.
  Result<RunDirectory> RunDirectoryFor(const Context& ctx) const;

  // The real form of `path`, which is absolute or relative to that directory, provided that it lies
  // inside it and in no other project's directory. Operate on the result.
  Result<std::string> ResolveWorkspacePathIn(const Context& ctx, std::string_view path) const;
  Result<std::string> ResolveWorkspacePathIn(const RunDirectory& run, std::string_view path) const;

  // The same check, with the project directory held for the operation that follows.
  Result<WorkspacePath> HoldWorkspacePathIn(const Context& ctx, std::string_view path) const;

  // The file that `path` names, opened for reading, or the folder that `relative` names below its
  // held folder. What the open finds in another project's directory is refused as the check
  // refuses it: while this project's directory holds theirs, a link that stays inside, swapped in
  // after the check, may lead there. Read the file through its descriptor_path.
  Result<os::File> OpenWorkspaceFile(const Context& ctx, const WorkspacePath& path) const;
  // The folder comes with where it lies, which a link swapped in since the check may have changed:
  // its entries are told from other projects' directories by that.
  Result<WorkspacePath> HoldWorkspaceFolder(const Context& ctx, const WorkspacePath& path,
                                            std::string_view relative) const;
  // The same folder, made where missing, each folder on the way checked before anything is made
  // in it.
  Result<os::Folder> MakeWorkspaceFolder(const Context& ctx, const WorkspacePath& path,
                                         std::string_view relative) const;
  // Room for writing `bytes` into the file that `path` names, what that file takes of the disk now
  // given back, and for the folders made on the way: refuses, naming the bound, a write that would
  // take the project's directory past what its programs may hold there (WorkDirs::RoomFor). Other
  // writes of the engine's into the directory wait while the caller keeps it.
  Result<confine::ResourceGroup::Room> RoomFor(const Context& ctx, const WorkspacePath& path,
                                               uint64_t bytes) const;
  // Creates the file that `path` names in `parent`, the folder that holds it, or replaces its
  // contents, checked likewise once it is open and before it is cut, in the room that RoomFor gave
  // for it.
  Result<void> WriteWorkspaceFile(const Context& ctx, const WorkspacePath& path,
                                  const os::Folder& parent, std::string_view data,
                                  const confine::ResourceGroup::Room& room) const;

  // Creates the directory that `path` names, as checked and held above, with its parents.
  Result<void> MakeDirectoriesIn(const Context& ctx, std::string_view path) const;
  // The same, giving the path as it was checked and held, for Confine.
  Result<WorkspacePath> MakeDirectoriesIn(const RunDirectory& run, std::string_view path) const;

  // The same against the whole base, without a project.
  Result<std::string> ResolveWithinWorkspaceBase(std::string_view path) const;

  // Confines `command` to the run's directory, with other projects' directories in it kept out.
  Result<void> Confine(const Context& ctx, const config::ProjectConfinement& confinement,
                       os::Command& command) const;
  Result<void> Confine(const RunDirectory& run, const config::ProjectConfinement& confinement,
                       os::Command& command) const;
  // The same, with the run's directory as `checked` holds it, where MakeDirectoriesIn checked it
  // for this call, rather than checked and held again.
  Result<void> Confine(const RunDirectory& run, WorkspacePath checked,
                       const config::ProjectConfinement& confinement, os::Command& command) const;

  // Whether a walk below the run's directory has reached another project's, which it must skip.
  bool IsSiblingProject(const Context& ctx, std::string_view real_path) const;
  // Whether another project's directory lies directly in this one.
  bool HoldsSiblingProject(const Context& ctx, std::string_view real_path) const;

 private:
  Result<WorkspacePath> HoldWorkspacePathIn(const RunDirectory& run, std::string_view path) const;
  // Refuses what `opened`, the descriptor path of what an open of `path` found, if that lies in
  // another project's directory or cannot be told.
  Result<void> RefuseSibling(std::string_view project_id, const WorkspacePath& path,
                             std::string_view opened) const;
  Result<void> ConfineHeld(const RunDirectory& run, os::Folder held,
                           const config::ProjectConfinement& confinement,
                           os::Command& command) const;
  // That the run's workspace is no link to another place on the disk.
  Result<void> CheckWhereItBelongs(const RunDirectory& run) const;

  WorkspaceSandboxStatus status_;
  WorkDirs dirs_;
};

}  // namespace loom::corvane::tools
