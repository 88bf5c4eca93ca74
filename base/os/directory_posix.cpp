/*
 * Examines entries with fstatat and makes single directories with mkdir, turning errno into
 * errors. Stat and StatLink differ only in the flag they hand to Examine, and Describe does the
 * conversion for a status from any source.
 */
#include "base/os/directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/os/path.h"
#include "base/os/stat_posix.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

FileInfo::Type TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileInfo::Type::kFile;
  if (S_ISDIR(mode)) return FileInfo::Type::kDirectory;
  // Only a status taken without following links can be a symlink's. Devices, pipes and sockets
  // become kOther.
  return S_ISLNK(mode) ? FileInfo::Type::kSymlink : FileInfo::Type::kOther;
}

Result<FileInfo> Examine(std::string_view operation, const std::string& path, int flags) {
  TRY(CheckNoNul(operation, path));
  struct stat status{};
  if (fstatat(AT_FDCWD, path.c_str(), &status, flags) != 0) return LastSystemError(operation, path);
  return Describe(path, status);
}

}  // namespace

FileInfo Describe(std::string path, const struct stat& status) {
  // Taken first, because the initializer below moves `path` away.
  std::string name = BaseName(path);
  // st_blocks counts units of 512 bytes, so 8 are 4096 bytes on disk, which may be less than the
  // size of a sparse file. ACCESSPERMS is 0777: a mode of 01755 is given as 0755.
  return FileInfo{
      .path = std::move(path),
      .name = std::move(name),
      .type = TypeOf(status.st_mode),
      .size = status.st_size,
      .allocated = static_cast<int64_t>(status.st_blocks) * 512,
      .mode = static_cast<int>(status.st_mode & ACCESSPERMS),
      .modified = Time::FromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec),
      .uid = static_cast<int>(status.st_uid),
      .gid = static_cast<int>(status.st_gid),
      .device = static_cast<uint64_t>(status.st_dev),
      .inode = static_cast<uint64_t>(status.st_ino),
      .links = static_cast<uint64_t>(status.st_nlink),
  };
}

Result<FileInfo> Stat(std::string_view path) { return Examine("stat", std::string(path), 0); }

Result<FileInfo> StatLink(std::string_view path) {
  return Examine("lstat", std::string(path), AT_SYMLINK_NOFOLLOW);
}

Result<void> MakeDirectory(std::string_view path, int mode) {
  TRY(CheckNoNul("mkdir", path));
  const std::string name(path);
  // The umask still takes bits away: 0711 under 077 makes a folder of 0700.
  if (mkdir(name.c_str(), static_cast<mode_t>(mode)) != 0) return LastSystemError("mkdir", path);
  return {};
}

}  // namespace loom::os
