// A folder held open, and everything done to the entries below it. This is the one way to touch a
// path inside a folder that someone else may write at the same time (a program of a project, say):
// every lookup starts from the folder held, never from a name looked up again, so that whoever
// swaps a file or a folder on the way for a link cannot lead the call outside the folder.
//
// A `relative` path is taken below the folder held: an absolute one, a ".." that climbs out, or a
// link that leads out of the folder (any absolute link among them) fails with
// kErrLeadsOutOfFolder, whatever it names, and nothing outside is read, written, listed or named.
// A link that stays inside is followed on the way; the calls that act on an entry itself (StatLink,
// Remove, RemoveAll, Rename) do not follow a link that is the last element. An empty `relative`
// names the folder itself where that makes sense (List, Stat, Walk, MakeDirectories).
//
// A folder held with Links::kNone follows no link at all, on the way or at the end, for a tree in
// which a link that stays inside may lead to what the caller must not reach (another project's
// part of it) or in a loop: a path that meets one fails with kErrLinkNotFollowed, and nothing that
// the link names is opened. The calls on an entry itself still act on a link at its end.
//
// On Linux the lookups are bounded by the kernel (openat2 with RESOLVE_BENEATH, and
// RESOLVE_NO_SYMLINKS for Links::kNone) or, where it lacks or refuses that, walk one element at a
// time and never let the kernel follow a link, as File::OpenBelow does. On Windows the real path is
// compared with the folder's, and each element looked at for a link, before each call, which a
// link swapped in between can defeat.
//
// Errors name the operation and the path as the folder's own path joined with `relative`. A Folder
// is not thread-safe to move, but its const calls may run at the same time; it is never inherited
// by a child, but for the confinement's own binding (`descriptor_path`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/owner.h"

namespace loom::os {

inline constexpr Sentinel kErrLeadsOutOfFolder{"leads out of the folder"};
inline constexpr Sentinel kErrLinkNotFollowed{"is a link or lies below one, which is not followed"};

// What the tree below a folder holds, as Folder::Count finds it.
struct Holding {
  uint64_t bytes = 0;    // of the disk that its entries take, a file of several names once
  uint64_t entries = 0;  // files, folders, links and all else below the folder, each name once
  // What kept part of the tree from being counted (a folder nested deeper than a count goes, or
  // one that cannot be read), which holds the tree as past any bound; empty where all of it was.
  std::string uncounted;
};

class Folder {
 public:
  // How deep below the folder Count goes: it holds a folder open for each level.
  static constexpr int kDeepestCount = 512;

  // Which links the lookups below the folder follow.
  enum class Links {
    kInside,  // those that stay inside the folder
    kNone,    // none
  };

  // Holds the folder that `path` names now. Links on the way are followed, as in any open: use
  // it for a folder that only the engine and the operator shape.
  static Result<Folder> Hold(std::string_view path, Links links = Links::kInside);
  // Holds the folder at `real_path`, a real path, and fails with "is no longer where it was" where
  // what it opened lies elsewhere (a folder on the way swapped for a link meanwhile).
  static Result<Folder> HoldAt(std::string_view real_path, Links links = Links::kInside);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();

  // The folder that `relative` names below this one, held in its turn; it carries this one's
  // owner and links.
  Result<Folder> Below(std::string_view relative) const;
  // The same folder, held once more, whose new entries are given to `owner`. Only a process that
  // may change owners (root) can use it; elsewhere the calls that create fail.
  Result<Folder> OwnedBy(Owner owner) const;

  // As File::Open, below this folder. kTruncate and kAppend create a missing file, kCreateNew
  // fails with kAlreadyExists where one is there.
  Result<File> Open(std::string_view relative, File::Access access = File::Access::kRead,
                    int mode = kFileMode) const;

  // As their namesakes of file.h.
  Result<std::string> Read(std::string_view relative, size_t max_bytes = kDefaultReadLimit) const;
  Result<std::string> ReadPart(std::string_view relative, size_t max_bytes,
                               int64_t offset = 0) const;
  Result<void> ReadChunks(std::string_view relative,
                          const std::function<Result<void>(std::string_view)>& consume) const;
  Result<void> Write(std::string_view relative, std::string_view data, int mode = kFileMode) const;
  Result<void> Append(std::string_view relative, std::string_view data, int mode = kFileMode) const;
  Result<void> WriteExclusive(std::string_view relative, std::string_view data,
                              int mode = kFileMode) const;
  // Writes a temporary file in the folder that holds the target, found once, and renames it over
  // the target within that same folder: a reader sees the old or the new contents.
  Result<void> WriteAtomic(std::string_view relative, std::string_view data,
                           int mode = kFileMode) const;
  // Copies what is left to read of `from` in constant memory, creating or replacing `relative`.
  Result<void> CopyFrom(File& from, std::string_view relative, int mode = kFileMode) const;

  // As their namesakes of directory.h; FileInfo::path is the folder's path joined with the entry.
  // Walk passes over what lies where a path would be too long for any call to take it (PATH_MAX).
  Result<FileInfo> Stat(std::string_view relative) const;
  Result<FileInfo> StatLink(std::string_view relative) const;
  Result<std::vector<FileInfo>> List(std::string_view relative = {}) const;
  Result<void> Walk(std::string_view relative,
                    const std::function<WalkStep(const FileInfo&)>& visit) const;
  // Counts the bytes and entries of the tree below this folder (and the folder's own bytes),
  // however long their paths, from folders opened one below the other, never through a link,
  // whatever is moved meanwhile. What lies at `left_out` (paths as this folder's path joined with
  // the entry name them) is neither counted nor looked into. A folder that is removed meanwhile
  // holds nothing; one below kDeepestCount levels, or one that cannot be read, makes the count
  // `uncounted`. It ends early, with less than the tree holds, once `stop` is asked to stop or
  // more than `max_entries` entries (0 for no such end) have been counted.
  Result<Holding> Count(const std::set<std::string>& left_out = {},
                        const std::stop_token& stop = {}, uint64_t max_entries = 0) const;
  Result<void> MakeDirectories(std::string_view relative, int mode = kDirectoryMode) const;
  Result<void> MakeDirectory(std::string_view relative, int mode = kDirectoryMode) const;
  Result<void> Remove(std::string_view relative) const;
  // Removes the tree from folders opened one below the other, never through a link; a missing one
  // is no error.
  Result<void> RemoveAll(std::string_view relative) const;
  // Both names below this folder; replaces an existing file at `to`.
  Result<void> Rename(std::string_view from, std::string_view to) const;
  // Swaps the entries at the two names below this folder at once, each whatever it is; fails where
  // either is missing or the system cannot.
  Result<void> Exchange(std::string_view one, std::string_view other) const;
  Result<void> SetMode(std::string_view relative, int mode) const;
  // Gives the entry itself (never what a link names) to `owner`.
  Result<void> SetOwner(std::string_view relative, Owner owner) const;
  // Takes from the folder itself any access list (POSIX ACL) that widens what its mode gives, and
  // any that what is made in it would inherit, so that its mode alone and a maker's mask say who
  // may open it and what is made there. Nothing where the system keeps none.
  Result<void> DropAccessLists() const;

  // The path the folder was held by; what lies there now may be another folder.
  const std::string& path() const { return path_; }
  const std::optional<Owner>& owner() const { return owner_; }
  // A name of the folder held ("/proc/self/fd/N") that stays valid while this Folder lives, for
  // handing the folder to a confined child, which the confinement lets inherit the descriptor.
  // Empty on Windows.
  std::string descriptor_path() const;

 private:
  Folder(File held, std::string path, std::optional<Owner> owner, Links links);

  File held_;
  std::string path_;
  std::optional<Owner> owner_;
  Links links_;
};

}  // namespace loom::os
