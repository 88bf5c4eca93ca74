/*
 * Implements File on a POSIX descriptor, which the object owns until Close. Reads, writes, Seek
 * and SeekData share the descriptor's one position, so their order matters. Failures turn errno
 * into an error that names the path of the open, even where the file has since been moved.
 */
#include "base/os/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/os/beneath_posix.h"
#include "base/os/stat_posix.h"

namespace loom::os {

int AccessFlags(File::Access access) {
  switch (access) {
    case File::Access::kRead:
      return O_RDONLY;
    case File::Access::kTruncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case File::Access::kAppend:
      return O_WRONLY | O_CREAT | O_APPEND;
    case File::Access::kCreateNew:
      // With O_EXCL the open fails where the name exists in any form, a link to nothing included.
      return O_WRONLY | O_CREAT | O_EXCL;
  }
  std::unreachable();
}

Result<File> File::Open(std::string_view path, Access access, int mode) {
  // c_str() would end at an inner NUL and open another file than the one named.
  TRY(CheckNoNul("open", path));
  std::string name(path);
  // O_NONBLOCK keeps the open from waiting on a named pipe, and O_NOCTTY keeps a terminal from
  // becoming the process's controlling one.
  const int flags = AccessFlags(access) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const int descriptor = open(name.c_str(), flags, mode);
  if (descriptor < 0) return LastSystemError("open", path);
  return File(descriptor, std::move(name));
}

Result<size_t> File::Read(std::span<char> buffer) {
  const ssize_t size = TEMP_FAILURE_RETRY(read(descriptor_, buffer.data(), buffer.size()));
  if (size < 0) return LastSystemError("read", path_);
  return static_cast<size_t>(size);
}

Result<void> File::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t size = TEMP_FAILURE_RETRY(write(descriptor_, data.data(), data.size()));
    if (size < 0) return LastSystemError("write", path_);
    // write may take only a part, so the rest goes into the next round.
    data.remove_prefix(static_cast<size_t>(size));
  }
  return {};
}

Result<void> File::Seek(int64_t offset) {
  if (lseek(descriptor_, offset, SEEK_SET) < 0) return LastSystemError("seek", path_);
  return {};
}

Result<int64_t> File::SeekData(int64_t offset) {
  const off_t data = lseek(descriptor_, offset, SEEK_DATA);
  if (data >= 0) return data;
  if (errno == EINVAL) {  // Told nothing: all of it is data.
    TRY(Seek(offset));
    return offset;
  }
  if (errno != ENXIO) return LastSystemError("seek", path_);
  // Nothing but a hole, if anything, follows. The end is taken before a second look, so that what
  // is appended meanwhile is never taken for a hole.
  const int64_t end = TRY(Info()).size;
  const off_t again = lseek(descriptor_, offset, SEEK_DATA);
  if (again >= 0) return again;
  if (errno != ENXIO) return LastSystemError("seek", path_);
  // The failed lseek did not move the position, so it is set here. With the end at 100, an offset
  // of 40 gives 100 and one of 300 stays 300.
  TRY(Seek(std::max(end, offset)));
  return std::max(end, offset);
}

Result<void> File::Sync() {
  if (fsync(descriptor_) != 0) return LastSystemError("sync", path_);
  return {};
}

Result<void> File::Close() {
  // The descriptor is given up before the close, so a second Close or the destructor does nothing.
  // Even a failed close is not repeated: Linux has freed the number by then, and another open may
  // hold it.
  const int descriptor = std::exchange(descriptor_, -1);
  if (descriptor >= 0 && close(descriptor) != 0) return LastSystemError("close", path_);
  return {};
}

Result<void> File::Lock() {
  // A signal can interrupt the wait for the lock, which then starts again.
  if (TEMP_FAILURE_RETRY(flock(descriptor_, LOCK_EX)) != 0) return LastSystemError("lock", path_);
  return {};
}

Result<bool> File::TryLock() {
  if (flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return LastSystemError("lock", path_);
}

std::string File::descriptor_path() const { return fmt::format("/proc/self/fd/{}", descriptor_); }

Result<File> File::Reopen(Access access) const {
  const int flags = AccessFlags(access) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Opening through /proc, unlike dup, gives the new File a position and an access mode of its
  // own.
  const int descriptor = open(descriptor_path().c_str(), flags, kFileMode);
  if (descriptor < 0) return LastSystemError("open", path_);
  return File(descriptor, path_);
}

Result<FileInfo> File::Info() const {
  struct stat status{};
  if (fstat(descriptor_, &status) != 0) return LastSystemError("stat", path_);
  return Describe(path_, status);
}

}  // namespace loom::os
