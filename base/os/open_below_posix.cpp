#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/core/text.h"
#include "base/os/beneath_posix.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/stat_posix.h"

namespace loom::os {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// The kernel asks for a new try when a rename elsewhere raced a "..".
constexpr int kMaxTries = 8;

Opened Take(int descriptor) {
  if (descriptor < 0) return std::unexpected(errno);
  return Descriptor(descriptor);
}

Opened Openat2Beneath(int root, const std::string& relative, int flags, mode_t mode,
                      Folder::Links links) {
  open_how how{.flags = static_cast<uint64_t>(flags),
               .mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0,
               .resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS};
  if (links == Folder::Links::kNone) how.resolve |= RESOLVE_NO_SYMLINKS;
  for (int tries = 1;; ++tries) {
    const long descriptor = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (descriptor >= 0 || errno != EAGAIN || tries == kMaxTries) {
      return Take(static_cast<int>(descriptor));
    }
  }
}

// Puts the elements of `path` before those still to be looked up. A trailing separator asks for a
// directory, as "." after it does.
void Prepend(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> elements = Split(path, "/");
  std::erase(elements, "");
  if (path.ends_with('/')) elements.emplace_back(".");
  pending.insert(pending.begin(), elements.begin(), elements.end());
}

std::expected<std::string, int> ReadLinkAt(int directory, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t size = readlinkat(directory, name.c_str(), target.data(), target.size());
  if (size < 0) return std::unexpected(errno);
  if (static_cast<size_t>(size) == target.size()) return std::unexpected(ENAMETOOLONG);
  target.resize(static_cast<size_t>(size));
  return target;
}

// Where a directory lies: the device and the number of its inode.
using Identity = std::pair<dev_t, ino_t>;

bool IsLink(const Descriptor& opened) {
  struct stat status{};
  return fstat(opened.get(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::expected<Identity, int> IdentityOf(const Descriptor& directory) {
  struct stat status{};
  if (fstat(directory.get(), &status) != 0) return std::unexpected(errno);
  return Identity{status.st_dev, status.st_ino};
}

// The same lookup as OpenBeneath, for kernels that lack it or filters that refuse it: one element
// at a time and never through a link, whose target is looked up in the same way where `links`
// lets it. A ".." leads back to the directory that this walk entered from, and fails where the
// tree no longer has it there. Only the directory reached is held open, however deep the path
// leads.
Opened WalkBeneath(int root, std::string_view relative, int flags, mode_t mode,
                   Folder::Links links) {
  if (relative.empty()) return std::unexpected(ENOENT);
  if (relative.starts_with('/')) return std::unexpected(EXDEV);
  Opened here = Take(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!here) return here;
  std::vector<Identity> above;  // Of the directories entered on the way to `here`, root first.
  std::deque<std::string> pending;
  Prepend(pending, relative);
  for (int followed = 0; !pending.empty();) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (above.empty()) return std::unexpected(EXDEV);
      Opened parent = Take(openat(here->get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent) return parent;
      const auto identity = IdentityOf(*parent);
      if (!identity) return std::unexpected(identity.error());
      if (*identity != above.back()) return std::unexpected(EXDEV);
      above.pop_back();
      here = std::move(parent);
      continue;
    }
    const bool last = pending.empty();
    Opened opened = Take(
        openat(here->get(), name.c_str(),
               last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, mode));
    // O_PATH opens a link itself, which is then followed as any other.
    if (opened && last && (flags & O_PATH) != 0 && IsLink(*opened)) {
      opened = std::unexpected(ELOOP);
    }
    if (opened && last) return opened;
    if (opened) {
      const auto identity = IdentityOf(*here);
      if (!identity) return std::unexpected(identity.error());
      above.push_back(*identity);
      here = std::move(opened);
      continue;
    }
    if (opened.error() != ELOOP && opened.error() != ENOTDIR) return opened;
    // A link, or something that is not a directory, which readlink tells apart.
    const auto target = ReadLinkAt(here->get(), name);
    if (!target) return std::unexpected(target.error() == EINVAL ? opened.error() : target.error());
    if (links == Folder::Links::kNone || ++followed > kMaxLinks) return std::unexpected(ELOOP);
    if (target->starts_with('/')) return std::unexpected(EXDEV);
    Prepend(pending, *target);
  }
  // The path ended in "." or "..": the directory reached is the file.
  return Take(openat(here->get(), ".", flags, mode));
}

}  // namespace

Opened OpenBeneath(int root, std::string_view relative, int flags, mode_t mode,
                   Folder::Links links) {
  flags |= O_CLOEXEC;
  Opened opened = Openat2Beneath(root, std::string(relative), flags, mode, links);
  if (!opened && (opened.error() == ENOSYS || opened.error() == EPERM)) {
    opened = WalkBeneath(root, relative, flags, mode, links);
  }
  return opened;
}

Result<std::vector<FileInfo>> ListOpen(Descriptor directory, const std::string& path,
                                       Naming naming) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(directory.get()), closedir);
  if (!listing) return LastSystemError("open", path);
  directory.release();
  std::vector<FileInfo> entries;
  errno = 0;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      std::string child = naming == Naming::kByName ? name : JoinPath(path, name);
      struct stat status{};
      if (fstatat(dirfd(listing.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        entries.push_back(Describe(std::move(child), status));
      } else {
        entries.push_back(FileInfo{.path = std::move(child), .name = name});
      }
    }
    errno = 0;
  }
  if (errno != 0) return LastSystemError("read", path);
  std::ranges::sort(entries, {}, &FileInfo::name);
  return entries;
}

Result<File> File::OpenBelow(std::string_view root, std::string_view relative) {
  TRY(CheckNoNul("open", root));
  const std::string root_name(root);
  const File folder(open(root_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), root_name);
  if (folder.descriptor_ < 0) return LastSystemError("open", root);
  return OpenBelow(folder, relative);
}

Result<File> File::OpenFolderAt(std::string_view real_path) {
  TRY(CheckNoNul("open", real_path));
  std::string name(real_path);
  File folder(open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), name);
  if (folder.descriptor_ < 0) return LastSystemError("open", real_path);
  // What the system says the open folder is, whatever has become of the path since.
  const std::string link = fmt::format("/proc/self/fd/{}", folder.descriptor_);
  std::string held(PATH_MAX, '\0');
  const ssize_t size = readlink(link.c_str(), held.data(), held.size());
  if (size < 0 || static_cast<size_t>(size) == held.size()) return LastSystemError("open", link);
  held.resize(static_cast<size_t>(size));
  if (held != real_path) {
    return Errorf("open {}: is no longer where it was", real_path);
  }
  return folder;
}

Result<File> File::OpenBelow(const File& folder, std::string_view relative) {
  TRY(CheckNoNul("open", relative));
  std::string path = JoinPath(folder.path_, relative);
  Opened opened = OpenBeneath(folder.descriptor_, relative, kReadFlags);
  if (!opened && opened.error() == EXDEV) {
    return Errorf("open {}: leads out of {}", path, folder.path_);
  }
  if (!opened) {
    return SystemError("open", path, std::error_code(opened.error(), std::generic_category()));
  }
  return File(opened->release(), std::move(path));
}

Result<std::vector<FileInfo>> File::ListBelow(const File& folder, std::string_view relative) {
  const File below = TRY(OpenBelow(folder, relative.empty() ? "." : relative));
  Descriptor descriptor(openat(below.descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor.is_open()) return LastSystemError("open", below.path_);
  return ListOpen(std::move(descriptor), below.path_);
}

}  // namespace loom::os
