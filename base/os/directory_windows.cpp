/*
 * Examines and makes entries through wide-character calls, after Widen has converted the path.
 * Owner, group, device, inode and link count keep the defaults that stand for "not known".
 * StatLink reads the attributes first and goes on to Examine only for a path that is no reparse
 * point.
 */
#include "base/os/directory.h"

#include <direct.h>
#include <sys/stat.h>

#include "base/os/path.h"
#include "base/os/stat_windows.h"
#include "base/os/system_error.h"
#include "base/os/wide_windows.h"

namespace loom::os {
namespace {

FileInfo::Type TypeOf(unsigned short mode) {
  if ((mode & _S_IFMT) == _S_IFREG) return FileInfo::Type::kFile;
  // kSymlink is never given here; it comes from StatLink alone.
  return (mode & _S_IFMT) == _S_IFDIR ? FileInfo::Type::kDirectory : FileInfo::Type::kOther;
}

Result<FileInfo> Examine(std::string_view operation, const std::string& path) {
  TRY(CheckNoNul(operation, path));
  struct _stat64 status{};
  if (_wstat64(Widen(path).c_str(), &status) != 0) return LastSystemError(operation, path);
  return Describe(path, status);
}

}  // namespace

FileInfo Describe(std::string path, const struct _stat64& status) {
  std::string name = BaseName(path);
  // The status holds no disk usage, so `allocated` repeats the size, and its time is in whole
  // seconds.
  return FileInfo{
      .path = std::move(path),
      .name = std::move(name),
      .type = TypeOf(status.st_mode),
      .size = status.st_size,
      .allocated = status.st_size,
      .mode = status.st_mode & 0777,
      .modified = Time::FromUnix(status.st_mtime, 0),
  };
}

Result<FileInfo> Stat(std::string_view path) { return Examine("stat", std::string(path)); }

// A link is a reparse point, which _wstat64 would follow.
Result<FileInfo> StatLink(std::string_view path) {
  const std::string name(path);
  TRY(CheckNoNul("lstat", name));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Widen(name).c_str(), GetFileExInfoStandard, &data)) {
    // This call reports through GetLastError and not errno, unlike the runtime calls around it.
    return LastWindowsError("lstat", name);
  }
  // The attributes are those of the link itself, not of its target.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Examine("lstat", name);
  // A junction counts as a link too; size, mode and time stay at their defaults.
  return FileInfo{.path = name, .name = BaseName(name), .type = FileInfo::Type::kSymlink};
}

// The mode is ignored, as _wmkdir takes none.
Result<void> MakeDirectory(std::string_view path, int) {
  TRY(CheckNoNul("mkdir", path));
  if (_wmkdir(Widen(path).c_str()) != 0) return LastSystemError("mkdir", path);
  return {};
}

}  // namespace loom::os
