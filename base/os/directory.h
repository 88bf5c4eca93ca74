// Examining, listing, creating and removing directory entries. A missing entry is
// ErrorKind::kNotFound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/core/time.h"

namespace loom::os {

// What a program makes is its own user's: nobody else lists it.
inline constexpr int kDirectoryMode = 0700;
inline constexpr int kPrivateDirectoryMode = 0700;
// A folder that others must pass, to what lies below it at names that they know, but not list.
inline constexpr int kPassableDirectoryMode = 0711;

struct FileInfo {
  enum class Type { kFile, kDirectory, kSymlink, kOther };

  std::string path;  // as it was named, or the listed directory joined with `name`
  std::string name;  // the last element
  Type type = Type::kOther;
  int64_t size = 0;
  int64_t allocated = 0;  // bytes that it takes of the disk; `size` where the system does not say
  int mode = 0;           // permission bits
  Time modified;
  int uid = -1;  // the user it belongs to; -1 where the system keeps none
  int gid = -1;  // its group; -1 where the system keeps none
  // What tells it from every other file, whatever its names: its device and its number there, and
  // how many names it has. Zero, zero and one where the system does not say.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 1;

  bool is_file() const { return type == Type::kFile; }
  bool is_directory() const { return type == Type::kDirectory; }
  bool is_symlink() const { return type == Type::kSymlink; }
};

// Stat describes what a symbolic link points to, StatLink the link itself.
Result<FileInfo> Stat(std::string_view path);
Result<FileInfo> StatLink(std::string_view path);

// These follow links, and are false for whatever cannot be examined.
bool Exists(std::string_view path);
bool IsFile(std::string_view path);
bool IsDirectory(std::string_view path);

// The entries in byte order of their names. Links are not followed; an entry that cannot be
// examined has only its path and name.
Result<std::vector<FileInfo>> ReadDirectory(std::string_view path);

enum class WalkStep { kContinue, kSkipDirectory, kStop };

// Visits `root` and then everything below it, depth first in name order. Links below the root are
// visited but not followed, and unreadable directories count as empty. Fails only when the root
// cannot be examined.
Result<void> Walk(std::string_view root, const std::function<WalkStep(const FileInfo&)>& visit);

// Creates the directory and its missing parents; an existing directory is no error.
Result<void> MakeDirectories(std::string_view path, int mode = kDirectoryMode);

// Creates one directory, or fails with ErrorKind::kAlreadyExists.
Result<void> MakeDirectory(std::string_view path, int mode = kDirectoryMode);

// Removes a file, a link or an empty directory.
Result<void> Remove(std::string_view path);

// Removes a whole tree without following links; a missing one is no error.
Result<void> RemoveAll(std::string_view path);

// Replaces an existing file at `to`.
Result<void> Rename(std::string_view from, std::string_view to);

// Gives the file at `from` the name `to` as well, or fails with ErrorKind::kAlreadyExists where
// something lies there.
Result<void> Link(std::string_view from, std::string_view to);

Result<void> SetMode(std::string_view path, int mode);

// Takes from the users who are neither the owner nor of the group of the file or folder at `path`
// all that they may do with it; nothing where they may do nothing already, nor where a device, a
// pipe or a socket lies there.
Result<void> KeepFromOthers(std::string_view path);

// Takes from the folder at `path` (never what a link there names) what `most` does not give, so
// that a folder made with a wider mode before is narrowed to it; it is never widened. Nothing where
// no folder lies there.
Result<void> NarrowDirectory(std::string_view path, int most);

// Narrows the folder at `path` as NarrowDirectory does where it lies below `root`; nothing of
// `root` itself, nor of a path outside it. Both are taken from the working directory where they are
// relative.
Result<void> NarrowDirectoryBelow(std::string_view root, std::string_view path, int most);

// The folder, made where missing (its missing parents too, as MakeDirectories makes them, with
// kPrivateDirectoryMode), left to its owner alone, whatever mode it had.
Result<void> MakePrivateDirectories(std::string_view path);

}  // namespace loom::os
