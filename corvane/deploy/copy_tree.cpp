#include "corvane/deploy/copy_tree.h"

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"

namespace loom::corvane::deploy {

Result<void> CopyDir(std::string_view source, std::string_view target) {
  if (!TRY(os::StatLink(source), "stat source").is_directory()) {
    return Errorf("source {} is not a directory", Quote(source));
  }
  TRY(os::MakeDirectories(target));
  for (const os::FileInfo& entry : TRY(os::ReadDirectory(source))) {
    if (entry.is_symlink()) continue;
    const auto copy = entry.is_directory() ? CopyDir : CopyRegularFile;
    TRY(copy(entry.path, os::JoinPath(target, entry.name)));
  }
  return {};
}

Result<void> CopyRegularFile(std::string_view source, std::string_view target) {
  constexpr int kPermissionBits = 0777;
  const os::FileInfo file = TRY(os::StatLink(source), "read source");
  if (!file.is_file()) return Errorf("read source: {} is not a regular file", Quote(source));
  TRY(os::CopyContents(source, target, file.mode & kPermissionBits), "write target");
  return {};
}

}  // namespace loom::corvane::deploy
