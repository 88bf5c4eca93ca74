/*
 * Walks from "/" down the resolved path, one folder at a time, and reports the first one whose
 * search bit is off for the given user. FirstBarrier resolves and walks; MaySearch judges each
 * folder from the stat result it is handed.
 */
#include "base/os/passage.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

// The bit that the system looks at for this user: the owner's, else the group's, else others'.
bool MaySearch(const struct stat& folder, const Owner& user) {
  if (static_cast<int>(folder.st_uid) == user.uid) return (folder.st_mode & S_IXUSR) != 0;
  if (static_cast<int>(folder.st_gid) == user.gid) return (folder.st_mode & S_IXGRP) != 0;
  return (folder.st_mode & S_IXOTH) != 0;
}

}  // namespace

Result<std::optional<Barrier>> FirstBarrier(std::string_view path, const Owner& user) {
  // Links are resolved before the walk, so the folders above a link's target are examined too.
  const std::string real = TRY(ResolveReal(TRY(AbsolutePath(path))));
  std::string folder = "/";
  for (size_t start = 1;;) {
    struct stat entry{};
    if (stat(folder.c_str(), &entry) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return LastSystemError("stat", folder);
    }
    if (!S_ISDIR(entry.st_mode)) return std::nullopt;
    if (!MaySearch(entry, user)) {
      return Barrier{.folder = folder,
                     .uid = static_cast<int>(entry.st_uid),
                     .gid = static_cast<int>(entry.st_gid),
                     .mode = static_cast<int>(entry.st_mode & 07777)};
    }
    if (start >= real.size()) return std::nullopt;
    const size_t end = std::min(real.find('/', start), real.size());
    // For "/a/b", `folder` is "/", "/a", "/a/b" while `start` is 1, 3, 5; 5 is past the size 4 and
    // ends the walk.
    folder = real.substr(0, end);
    start = end + 1;
  }
}

}  // namespace loom::os
