// Reading and writing the contents of files. Errors name the operation and the path; a missing file
// is ErrorKind::kNotFound. Permissions are narrowed by the umask and apply to new files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/os/directory.h"
#include "base/os/system_error.h"

namespace loom::os {

inline constexpr int kFileMode = 0644;
inline constexpr int kPrivateFileMode = 0600;
inline constexpr size_t kDefaultReadLimit = size_t{256} << 20;

// The whole file; one longer than `max_bytes` fails with kErrFileTooLarge.
Result<std::string> ReadFile(std::string_view path, size_t max_bytes = kDefaultReadLimit);

// At most `max_bytes` from `offset` on. Ask for one byte more than you keep to learn whether the
// file was cut.
Result<std::string> ReadFilePart(std::string_view path, size_t max_bytes, int64_t offset = 0);

// Hands the file to `consume` piece by piece, in constant memory. Its first failure ends the read.
Result<void> ReadFileChunks(std::string_view path,
                            const std::function<Result<void>(std::string_view)>& consume);

class File;

// ReadFile, ReadFilePart and ReadFileChunks of a file already open: what is read is the file that
// was opened, whatever its path names by now, and errors name the path that it was opened by.
Result<std::string> ReadFile(File& file, size_t max_bytes = kDefaultReadLimit);
Result<std::string> ReadFilePart(File& file, size_t max_bytes, int64_t offset = 0);
Result<void> ReadFileChunks(File& file,
                            const std::function<Result<void>(std::string_view)>& consume);

// ReadFileChunks of a whole file already open, from its start, that does not read the holes of at
// least `min_hole` bytes that the file system tells of. A hole reads as zero bytes and takes no
// disk, however long it is; `skip` is given its length instead, and the read goes on after it.
Result<void> ReadFileChunks(File& file,
                            const std::function<Result<void>(std::string_view)>& consume,
                            int64_t min_hole, const std::function<Result<void>(int64_t)>& skip);

// Creates the file or replaces its contents. None of the writers creates missing directories.
Result<void> WriteFile(std::string_view path, std::string_view data, int mode = kFileMode);

Result<void> AppendFile(std::string_view path, std::string_view data, int mode = kFileMode);

// Creates the file, or fails with ErrorKind::kAlreadyExists: of racing callers exactly one wins.
// The file is whole once it has its name: a write cut short, by the end of the process among
// others, leaves nothing under it (an empty file at worst, on a file system without hard links),
// but may leave a draft beside it (RemoveDrafts).
Result<void> WriteFileExclusive(std::string_view path, std::string_view data, int mode = kFileMode);

// A fresh name beside `path` for the draft of a file that is to have the name `path` once it is
// whole (NameDraft), written by the caller or by a program that it runs. It keeps the extension of
// `path` where that is letters and digits alone, so that what goes by a file's kind reads it so.
std::string DraftBeside(std::string_view path);
// Gives the file written at `draft` the name `path` in its place, or fails with
// ErrorKind::kAlreadyExists where something lies there already, the draft left for another name.
Result<void> NameDraft(std::string_view draft, std::string_view path);

// Replaces the file in one step: a reader, also after a crash, sees the old or the new contents.
Result<void> WriteFileAtomic(std::string_view path, std::string_view data, int mode = kFileMode);

// Removes the drafts that writes cut short (WriteFileExclusive, WriteFileAtomic, DraftBeside) left
// in `folder`,
// not below it, and nothing else; a missing folder holds none. For a folder that no write uses at
// the moment, such as the process's own as it starts.
Result<void> RemoveDrafts(std::string_view folder);

// Copies in constant memory, creating or replacing `to`.
Result<void> CopyContents(std::string_view from, std::string_view to, int mode = kFileMode);

// An open file, for what the calls above do not cover. Not thread-safe; never inherited by
// children.
class File {
 public:
  enum class Access { kRead, kTruncate, kAppend, kCreateNew };

  // Never waits for the other end of a named pipe.
  static Result<File> Open(std::string_view path, Access access = Access::kRead,
                           int mode = kFileMode);

  // Opens for reading what `relative` names below the directory `root`, which is itself found as
  // usual. Links on the way are followed while they stay below `root`; a "..", an absolute path
  // or a link that leads out of it, or any absolute link, fails the open. On Linux this holds
  // through the whole lookup, which the kernel bounds (or, where it cannot, which takes one element
  // at a time and never lets the kernel follow a link), so that whoever changes the tree meanwhile
  // cannot lead it out either. On Windows the real path is compared with the root's before the
  // open, which a link swapped in between can defeat.
  static Result<File> OpenBelow(std::string_view root, std::string_view relative);

  // Holds the folder that lies at `real_path`, a real path, for the OpenBelow that follows. Fails
  // with "is no longer where it was" where what it opened lies elsewhere, as when a folder on the
  // way was swapped for a link meanwhile; from then on, nothing done to the path changes what the
  // folder held is. On Windows it only checks that a folder is there and keeps the path.
  static Result<File> OpenFolderAt(std::string_view real_path);
  // The same as above, below a folder that OpenFolderAt holds.
  static Result<File> OpenBelow(const File& folder, std::string_view relative);
  // The entries of the folder that `relative` names below `folder` (`folder` itself when empty),
  // as ReadDirectory gives them, read from that folder once it is opened as OpenBelow opens it.
  static Result<std::vector<FileInfo>> ListBelow(const File& folder, std::string_view relative);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Fills a prefix of `buffer` and gives its length, which is 0 at the end of the file.
  Result<size_t> Read(std::span<char> buffer);
  Result<void> Write(std::string_view data);
  Result<void> Seek(int64_t offset);
  // Moves to the first offset at or after `offset` that holds data rather than a hole, and gives
  // it: what lies between reads as zero bytes only. Where only a hole follows, that is the end of
  // the file (or `offset`, when that lies beyond it). Where the file system does not tell, and on
  // Windows, all of the file counts as data, so that it is `offset`.
  Result<int64_t> SeekData(int64_t offset);
  // Returns once what was written is on the disk.
  Result<void> Sync();
  // Reports the late write errors that the destructor has to ignore.
  Result<void> Close();
  // Takes the lock of the file for this open of it, which lasts until it is closed (and with it
  // the process ends), also where the file is removed meanwhile: another open of the same file, in
  // this process or another, then waits for it in Lock, and TryLock gives false at once. Not on
  // Windows.
  Result<void> Lock();
  Result<bool> TryLock();

  // The open file itself as it is now, whatever has become of the path that it was opened by,
  // which is what `path` and `name` give.
  Result<FileInfo> Info() const;

  // A name of the open file ("/proc/self/fd/N") that stays valid while this File lives: opening it
  // opens this very file, never what its path names by then. The path on Windows.
  std::string descriptor_path() const;
  // This very file opened anew with `access`, named in errors as this one is. On Linux it is
  // opened through descriptor_path, so that kTruncate cuts this file and creates none; on Windows
  // by the path.
  Result<File> Reopen(Access access) const;

  // The path that the file was opened by.
  const std::string& path() const { return path_; }

 private:
  friend class Folder;

  File(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}

  int descriptor_;
  std::string path_;
};

// Copies what is left to read of `from` in constant memory, creating or replacing `to`. Copying
// from a file already open, rather than from its path, copies the very file that was examined.
Result<void> CopyContents(File& from, std::string_view to, int mode = kFileMode);

}  // namespace loom::os
