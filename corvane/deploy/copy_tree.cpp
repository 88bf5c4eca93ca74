#include "corvane/deploy/copy_tree.h"

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/folder.h"
#include "base/os/path.h"

namespace loom::corvane::deploy {
namespace {

// Copies the file that `relative` names below `root`, which was seen as `seen`. The bytes and the
// mode come from the file opened, which is checked once more: a program that may still write in the
// source can swap a link in after it was seen, but the open never leaves `root`.
Result<void> CopyFileBelow(const os::Folder& root, std::string_view relative,
                           const os::FileInfo& seen, std::string_view target) {
  constexpr int kPermissionBits = 0777;
  const auto refuse = [&] {
    return Errorf("read source: {} is not a regular file", Quote(seen.path));
  };
  // Devices and pipes are never opened.
  if (!seen.is_file()) return refuse();
  os::File source = TRY(root.Open(relative), "read source");
  const os::FileInfo file = TRY(source.Info(), "read source");
  if (!file.is_file()) return refuse();
  TRY(os::CopyContents(source, target, file.mode & kPermissionBits), "write target");
  return {};
}

// A folder itself, not a link to one.
Result<void> CheckFolder(std::string_view source) {
  if (!TRY(os::StatLink(source), "stat source").is_directory()) {
    return Errorf("source {} is not a directory", Quote(source));
  }
  return {};
}

// Copies the directory that `relative` names below `root` (all of it when empty). Its entries are
// read from the directory opened below `root`, so that a link swapped in cannot have the copy name
// what lies elsewhere either.
Result<void> CopyDirBelow(const os::Folder& root, std::string_view relative,
                          std::string_view target) {
  const std::vector<os::FileInfo> entries = TRY(root.List(relative));
  TRY(os::MakeDirectories(target));
  for (const os::FileInfo& entry : entries) {
    if (entry.is_symlink()) continue;
    const std::string below = relative.empty() ? entry.name : os::JoinPath(relative, entry.name);
    const std::string copy = os::JoinPath(target, entry.name);
    TRY(entry.is_directory() ? CopyDirBelow(root, below, copy)
                             : CopyFileBelow(root, below, entry, copy));
  }
  return {};
}

}  // namespace

Result<void> CopyDir(std::string_view source, std::string_view target) {
  TRY(CheckFolder(source));
  const os::Folder root = TRY(os::Folder::HoldAt(source), "stat source");
  return CopyDirBelow(root, "", target);
}

Result<void> CopyRegularFile(std::string_view source, std::string_view target) {
  const os::FileInfo seen = TRY(os::StatLink(source), "read source");
  const os::Folder folder = TRY(os::Folder::HoldAt(os::DirName(source)), "read source");
  return CopyFileBelow(folder, os::BaseName(source), seen, target);
}

}  // namespace loom::corvane::deploy
