#include "skerrit/pathsafe/within_dirs.h"

#include "base/os/path.h"
#include "base/os/path_guard.h"

namespace loom::skerrit::pathsafe {

std::optional<std::string> ResolveWithinDirs(std::string_view target,
                                             std::span<const std::string> folders) {
  const auto absolute = os::AbsolutePath(target);
  const auto real = absolute ? os::ResolveReal(*absolute) : absolute;
  if (!real) return std::nullopt;
  for (const std::string& folder : folders) {
    const auto root = os::AbsolutePath(folder);
    if (root && os::WithinRoot(os::ResolveReal(*root).value_or(*root), *real)) return *real;
  }
  return std::nullopt;
}

}  // namespace loom::skerrit::pathsafe
