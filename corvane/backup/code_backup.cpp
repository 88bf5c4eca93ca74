/*
 * Backs up the git repository in the working directory as a bundle, and restores one by cloning it
 * into a fresh folder. Both directions run the git program and put its output into their errors. A
 * restore never touches the working directory's own code; RestoredCodeOf later finds the restored
 * folders by their name prefix.
 */
#include "corvane/backup/code_backup.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/run.h"

namespace loom::corvane::backup {
namespace {

// Combines both output streams, because git explains failures on standard error and callers quote
// out.text.
os::RunResult Git(const Context& ctx, std::vector<std::string> arguments) {
  return os::Run(ctx, {.program = "git", .args = std::move(arguments), .combine_output = true});
}

// A repository found above the working directory, such as the checkout that the engine's data lies
// in, holds someone else's code: only the one whose top is the working directory is the project's.
Result<void> WorkingDirectoryIsTop(const Context& ctx) {
  const os::RunResult top = Git(ctx, {"rev-parse", "--show-toplevel"});
  TRY(top.outcome, "{}", top.out.text);
  // Git ends the path with a line break, which would make Stat look for another name.
  const std::string path(TrimSuffix(top.out.text, "\n"));
  const os::FileInfo found = TRY(os::Stat(path));
  const os::FileInfo here = TRY(os::Stat("."));
  // Compares device and inode, not path texts, so a symbolic link or another spelling of the same
  // directory still matches.
  if (found.device != here.device || found.inode != here.inode) {
    return Errorf("the working directory lies inside a repository that it is not the top of");
  }
  return {};
}

}  // namespace

Result<BackupFile> BackupCodeRepo(const Context& ctx, const Storage& storage, uint64_t project_id) {
  TRY_OR(os::FindExecutable("git"), Error("git 未安装，无法执行代码备份"));
  const os::RunResult probe = Git(ctx, {"rev-parse", "--git-dir"});
  TRY(probe.outcome, "当前目录不是 git 仓库，无法执行代码备份");
  TRY(WorkingDirectoryIsTop(ctx), "当前目录不是 git 仓库，无法执行代码备份");

  const std::string path =
      storage.FreshPath(storage.base_dir(), "code_backup", project_id, ".bundle");
  // With --all the bundle holds what the refs reach; uncommitted changes are not in it.
  const os::RunResult bundle = Git(ctx, {"bundle", "create", path, "--all"});
  log::ErrorIfFailed(bundle.outcome, "git bundle failed",
                     {{"output", bundle.out.text}, {"path", path}});
  TRY(bundle.outcome, "git bundle 创建失败: {}", bundle.out.text);

  // Git creates the file itself, so its mode is narrowed afterwards.
  TRY(os::SetMode(path, os::kPrivateFileMode), "keep the backup private");
  const int64_t size = TRY(os::Stat(path), "stat bundle file").size;
  const BackupFile file = TRY(FinalizeBackupFile(path, size, "代码仓库"));
  log::Info(
      "code repo backup completed",
      {{"project_id", project_id}, {"path", path}, {"size", size}, {"checksum", file.checksum}});
  return file;
}

Result<std::string> RestoreCodeRepo(const Context& ctx, const Storage& storage,
                                    const config::StoreRoom& room,
                                    const model::BackupRecord& record) {
  TRY_OR(os::FindExecutable("git"), Error("git 未安装，无法执行代码还原"));
  const std::string project = std::to_string(record.project_id);
  // A clone's size is known once it is made, where it counts with the project's other stores.
  TRY(room.For(ctx, project, 0), "code restore");
  TRY(os::MakePrivateDirectories(storage.RestoreDir()), "创建还原目录失败");

  const std::string target = storage.FreshPath(storage.RestoreDir(), "code", record.project_id, "");
  // Set up before the clone, so a failed clone and one refused for its size are both removed.
  // Dismiss must stay behind the last check.
  ScopeExit removal([&target] {
    log::WarnIfFailed(os::RemoveAll(target), "remove refused code restore failed",
                      {{"target", target}});
  });
  const os::RunResult clone = Git(ctx, {"clone", record.file_path, target});
  TRY(clone.outcome, "git clone 还原失败: {}", clone.out.text);
  TRY(room.For(ctx, project, 0), "code restore");
  removal.Dismiss();
  log::Info("code repo restore completed", {{"project_id", record.project_id}, {"target", target}});
  return target;
}

// The underscore after the id matters: for project 7 the prefix is "code_7_", which does not match
// a folder of project 71. A directory that cannot be read, or is not there yet, gives an empty
// list.
std::vector<std::string> RestoredCodeOf(std::string_view restore_dir, std::string_view project_id) {
  std::vector<std::string> folders;
  const std::string prefix = fmt::format("code_{}_", project_id);
  const auto entries = os::ReadDirectory(restore_dir).value_or(std::vector<os::FileInfo>());
  for (const os::FileInfo& entry : entries) {
    if (entry.is_directory() && entry.name.starts_with(prefix)) {
      folders.push_back(entry.path);
    }
  }
  return folders;
}

}  // namespace loom::corvane::backup
