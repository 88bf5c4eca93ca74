#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"

namespace loom::os {

// The real path is checked before it is opened; see the header for what that leaves open.
Result<File> File::OpenBelow(std::string_view root, std::string_view relative) {
  const std::string path = JoinPath(root, relative);
  if (relative.empty()) return SystemError("open", path, std::errc::no_such_file_or_directory);
  if (IsAbsolutePath(relative) || relative.starts_with('/') || relative.starts_with('\\')) {
    return Errorf("open {}: leads out of {}", path, root);
  }
  return Open(TRY(ResolveWithin(root, relative)));
}

}  // namespace loom::os
