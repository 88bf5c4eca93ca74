/*
 * Carries out the File operations on Windows through the C runtime's descriptor calls. Open turns
 * an access and a mode into a descriptor, which the File keeps beside its path; reads, writes and
 * seeks then work on that descriptor, and the path serves to name the file in errors and to open
 * it again.
 */
#include "base/os/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>
#include <utility>

#include "base/os/stat_windows.h"
#include "base/os/wide_windows.h"

namespace loom::os {
namespace {

int OpenFlags(File::Access access) {
  switch (access) {
    case File::Access::kRead:
      return _O_RDONLY;
    case File::Access::kTruncate:
      return _O_WRONLY | _O_CREAT | _O_TRUNC;
    case File::Access::kAppend:
      return _O_WRONLY | _O_CREAT | _O_APPEND;
    case File::Access::kCreateNew:
      // With _O_CREAT, _O_EXCL makes the open fail where the name already exists, instead of
      // opening what is there.
      return _O_WRONLY | _O_CREAT | _O_EXCL;
  }
  std::unreachable();
}

// Windows knows only whether a file may be written.
int PermissionOf(int mode) { return (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD; }

// The runtime's calls report their count as an int, so one call moves at most INT_MAX bytes: a
// Write of 3221225472 bytes asks for 2147483647 first, then for the remaining 1073741825.
unsigned Piece(size_t size) { return static_cast<unsigned>(std::min<size_t>(size, INT_MAX)); }

}  // namespace

Result<File> File::Open(std::string_view path, Access access, int mode) {
  // A NUL inside the path would end the C string early and open a shorter name.
  TRY(CheckNoNul("open", path));
  std::string name(path);
  // Without _O_BINARY the runtime would translate line ends; _O_NOINHERIT keeps the descriptor
  // from child processes.
  const int flags = OpenFlags(access) | _O_BINARY | _O_NOINHERIT;
  const int descriptor = _wopen(Widen(name).c_str(), flags, PermissionOf(mode));
  if (descriptor < 0) return LastSystemError("open", path);
  return File(descriptor, std::move(name));
}

Result<size_t> File::Read(std::span<char> buffer) {
  const int size = _read(descriptor_, buffer.data(), Piece(buffer.size()));
  if (size < 0) return LastSystemError("read", path_);
  return static_cast<size_t>(size);
}

Result<void> File::Write(std::string_view data) {
  while (!data.empty()) {
    const int size = _write(descriptor_, data.data(), Piece(data.size()));
    if (size < 0) return LastSystemError("write", path_);
    data.remove_prefix(static_cast<size_t>(size));
  }
  return {};
}

Result<void> File::Seek(int64_t offset) {
  if (_lseeki64(descriptor_, offset, SEEK_SET) < 0) return LastSystemError("seek", path_);
  return {};
}

Result<int64_t> File::SeekData(int64_t offset) {
  TRY(Seek(offset));
  return offset;
}

Result<void> File::Sync() {
  if (_commit(descriptor_) != 0) return LastSystemError("sync", path_);
  return {};
}

Result<void> File::Close() {
  // The descriptor is given up before closing, so a second Close succeeds without touching a
  // number that may by then belong to another file.
  const int descriptor = std::exchange(descriptor_, -1);
  if (descriptor >= 0 && _close(descriptor) != 0) return LastSystemError("close", path_);
  return {};
}

Result<void> File::Lock() { return Errorf("lock {}: not built for Windows", path_); }

Result<bool> File::TryLock() { return Errorf("lock {}: not built for Windows", path_); }

std::string File::descriptor_path() const { return path_; }

// Looks the path up anew, so it opens whatever has that name now.
Result<File> File::Reopen(Access access) const { return Open(path_, access); }

Result<FileInfo> File::Info() const {
  struct _stat64 status{};
  if (_fstat64(descriptor_, &status) != 0) return LastSystemError("stat", path_);
  return Describe(path_, status);
}

}  // namespace loom::os
