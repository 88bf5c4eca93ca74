#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"

namespace loom::os {
namespace {

// The real path of what `relative` names below `root`, once it is found there.
Result<std::string> RealBelow(std::string_view root, std::string_view relative) {
  const std::string path = JoinPath(root, relative);
  if (relative.empty()) return SystemError("open", path, std::errc::no_such_file_or_directory);
  if (IsAbsolutePath(relative) || relative.starts_with('/') || relative.starts_with('\\')) {
    return Errorf("open {}: leads out of {}", path, root);
  }
  return ResolveWithin(root, relative);
}

}  // namespace

// The real path is checked before it is opened; see the header for what that leaves open.
Result<File> File::OpenBelow(std::string_view root, std::string_view relative) {
  return Open(TRY(RealBelow(root, relative)));
}

Result<File> File::OpenFolderAt(std::string_view real_path) {
  TRY(CheckNoNul("open", real_path));
  if (!TRY(Stat(real_path)).is_directory()) {
    return SystemError("open", real_path, std::errc::not_a_directory);
  }
  return File(-1, std::string(real_path));
}

Result<File> File::OpenBelow(const File& folder, std::string_view relative) {
  return OpenBelow(folder.path_, relative);
}

Result<std::vector<FileInfo>> File::ListBelow(const File& folder, std::string_view relative) {
  if (relative.empty()) return ReadDirectory(folder.path_);
  TRY(RealBelow(folder.path_, relative));
  return ReadDirectory(JoinPath(folder.path_, relative));
}

}  // namespace loom::os
