/*
 * Carries out file operations on paths given relative to a held folder, working by path rather
 * than through an open directory handle. A relative path is first turned into a real path and
 * checked to lie below the folder's real root; that real path then goes to the matching free
 * function. The root is resolved anew for each such check, so no resolved path is kept between
 * calls. Where a result carries paths, they are rewritten in terms of the folder's own path, so
 * callers see the spelling they started from.
 */
#include "base/os/folder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/core/text.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"

namespace loom::os {
namespace {

// Fails where an element of `relative` below `root` is a link (a reparse point), but the last one
// where `last` is false. What is missing, or lies above `root`, the caller finds.
Result<void> RefuseLinks(std::string_view operation, std::string_view root,
                         std::string_view relative, bool last) {
  // Both separators split and empty or "." elements drop out, so "a\.\b//c" is checked as a, b, c.
  std::vector<std::string> elements = Split(ReplaceAll(relative, "\\", "/"), "/");
  std::erase(elements, "");
  std::erase(elements, ".");
  std::string reached(root);
  int depth = 0;
  for (size_t index = 0; index < elements.size(); ++index) {
    const bool up = elements[index] == "..";
    depth += up ? -1 : 1;
    // For "a/../.." the depth runs 1, 0, -1. Rising above the root ends the check without an
    // error, because RealBelow still compares the resolved path with the root.
    if (depth < 0) return {};
    reached = JoinPath(reached, elements[index]);
    // A ".." is joined on but not looked up, as it names no new entry.
    if (up || (index + 1 == elements.size() && !last)) continue;
    const auto entry = os::StatLink(reached);
    if (!entry) return {};
    if (entry->is_symlink()) {
      return Error(kErrLinkNotFollowed).Wrap("{} {}", operation, JoinPath(root, relative));
    }
  }
  return {};
}

// The real path of what `relative` names below `root`, once it is found to lie there. The last
// element's link is followed only where `follow` asks for it; a link in its place is the entry.
// With Links::kNone no link is followed at all.
Result<std::string> RealBelow(std::string_view operation, std::string_view root,
                              Folder::Links links, std::string_view relative, bool follow = true) {
  const std::string path = JoinPath(root, relative);
  TRY(CheckNoNul(operation, relative));
  TRY(RejectSpecialForms(relative));
  // A leading separator is refused separately because on Windows "\x" is rooted at the current
  // drive though it names no drive.
  if (IsAbsolutePath(relative) || relative.starts_with('/') || relative.starts_with('\\')) {
    return Error(kErrLeadsOutOfFolder).Wrap("{} {}", operation, path);
  }
  if (links == Folder::Links::kNone) TRY(RefuseLinks(operation, root, relative, follow));
  // The root may itself be reached through a link, so it is resolved too; otherwise WithinRoot
  // would compare a real path with an unresolved one.
  const std::string real_root = TRY(ResolveReal(root));
  std::string real;
  // An empty path names the root itself and has no last element to leave unfollowed, so it is
  // resolved in full even without `follow`.
  if (follow || relative.empty()) {
    real = TRY(ResolveReal(path));
  } else {
    // Only the parent is resolved and the name is put back as written: where "a" is a link to "b"
    // in the same folder, "a/c" becomes "b/c" below the real root, even if "c" is a link. A "..",
    // put back after resolving, would climb unseen by that step, so such names are refused.
    const std::string name = BaseName(path);
    if (name.empty() || name == "." || name == "..") {
      return SystemError(operation, path, std::errc::invalid_argument);
    }
    real = JoinPath(TRY(ResolveReal(DirName(path))), name);
  }
  if (!WithinRoot(real_root, real))
    return Error(kErrLeadsOutOfFolder).Wrap("{} {}", operation, path);
  return real;
}

// Names the path as the folder's in `info`.
FileInfo Renamed(FileInfo info, std::string path) {
  // The name is taken before `path` is moved from.
  info.name = BaseName(path);
  info.path = std::move(path);
  return info;
}

}  // namespace

// The real path is checked before each call; see the header for what that leaves open.
Result<Folder> Folder::Hold(std::string_view path, Links links) {
  TRY(CheckNoNul("open", path));
  if (!TRY(os::Stat(path)).is_directory()) {
    return SystemError("open", path, std::errc::not_a_directory);
  }
  // The File gets -1 as its descriptor: later calls work from the path, which is kept as given,
  // not resolved.
  return Folder(File(-1, std::string(path)), std::string(path), std::nullopt, links);
}

Result<Folder> Folder::HoldAt(std::string_view real_path, Links links) {
  File held = TRY(File::OpenFolderAt(real_path));
  return Folder(std::move(held), std::string(real_path), std::nullopt, links);
}

Result<Folder> Folder::Below(std::string_view relative) const {
  const std::string real = TRY(RealBelow("open", path_, links_, relative));
  if (!TRY(os::Stat(real)).is_directory()) {
    return SystemError("open", JoinPath(path_, relative), std::errc::not_a_directory);
  }
  std::string path = JoinPath(path_, relative);
  // The new folder's path becomes the root for its own calls, so ".." from it cannot lead back
  // into this folder. Owner and link setting carry over.
  return Folder(File(-1, path), path, owner_, links_);
}

Result<Folder> Folder::OwnedBy(Owner owner) const {
  return Folder(File(-1, path_), path_, owner, links_);
}

std::string Folder::descriptor_path() const { return {}; }

Result<File> Folder::Open(std::string_view relative, File::Access access, int mode) const {
  return File::Open(TRY(RealBelow("open", path_, links_, relative)), access, mode);
}

Result<void> Folder::WriteAtomic(std::string_view relative, std::string_view data, int mode) const {
  // With `follow` false, a link in the last place is passed on by its own path, not its target's.
  return WriteFileAtomic(TRY(RealBelow("open", path_, links_, relative, false)), data, mode);
}

Result<FileInfo> Folder::Stat(std::string_view relative) const {
  return Renamed(TRY(os::Stat(TRY(RealBelow("stat", path_, links_, relative)))),
                 JoinPath(path_, relative));
}

Result<FileInfo> Folder::StatLink(std::string_view relative) const {
  if (relative.empty()) return Stat(relative);
  return Renamed(TRY(os::StatLink(TRY(RealBelow("lstat", path_, links_, relative, false)))),
                 JoinPath(path_, relative));
}

Result<std::vector<FileInfo>> Folder::List(std::string_view relative) const {
  std::vector<FileInfo> entries =
      TRY(ReadDirectory(TRY(RealBelow("open", path_, links_, relative))));
  const std::string path = JoinPath(path_, relative);
  for (FileInfo& entry : entries) entry.path = JoinPath(path, entry.name);
  return entries;
}

Result<void> Folder::Walk(std::string_view relative,
                          const std::function<WalkStep(const FileInfo&)>& visit) const {
  const std::string real = TRY(RealBelow("stat", path_, links_, relative));
  const std::string path = JoinPath(path_, relative);
  return os::Walk(real, [&](const FileInfo& entry) {
    FileInfo named = entry;
    // Swaps the real prefix for the folder's spelling: with real "C:\data\x" and path "D:\link\x",
    // the entry "C:\data\x\f" is shown as "D:\link\x\f". This needs each visited path to begin
    // with `real`.
    named.path = path + entry.path.substr(real.size());
    return visit(named);
  });
}

Result<Holding> Folder::Count(const std::set<std::string>& left_out, const std::stop_token& stop,
                              uint64_t max_entries) const {
  Holding holding;
  bool top = true;
  TRY(Walk("", [&](const FileInfo& entry) {
    // Zero means no limit. The test comes before counting, so a limit of 10 lets the count reach
    // 11 before the walk stops, which tells a caller that the limit was passed.
    if (stop.stop_requested() || (max_entries > 0 && holding.entries > max_entries)) {
      return WalkStep::kStop;
    }
    // Matching is by exact string against the paths Walk reports, so `left_out` must hold paths
    // spelled from this folder's path, not real or relative ones. A directory left out takes its
    // whole subtree with it.
    if (left_out.contains(entry.path)) {
      return entry.is_directory() ? WalkStep::kSkipDirectory : WalkStep::kContinue;
    }
    // The first entry that is not left out adds its bytes but not to the count, which relies on
    // the walk visiting the folder itself first.
    if (!std::exchange(top, false)) ++holding.entries;
    // A negative size counts as 0; cast directly, -1 would add 18446744073709551615.
    holding.bytes += static_cast<uint64_t>(std::max<int64_t>(entry.allocated, 0));
    return WalkStep::kContinue;
  }));
  return holding;
}

Result<void> Folder::MakeDirectories(std::string_view relative, int mode) const {
  return os::MakeDirectories(TRY(RealBelow("mkdir", path_, links_, relative)), mode);
}

Result<void> Folder::MakeDirectory(std::string_view relative, int mode) const {
  return os::MakeDirectory(TRY(RealBelow("mkdir", path_, links_, relative, false)), mode);
}

Result<void> Folder::Remove(std::string_view relative) const {
  return os::Remove(TRY(RealBelow("remove", path_, links_, relative, false)));
}

Result<void> Folder::RemoveAll(std::string_view relative) const {
  auto real = RealBelow("remove", path_, links_, relative, false);
  // A missing parent means there is nothing to remove, which counts as success. Other errors, such
  // as a path leading out of the folder, are still returned below.
  if (!real && real.error().Is(ErrorKind::kNotFound)) return {};
  return os::RemoveAll(TRY(std::move(real)));
}

Result<void> Folder::Rename(std::string_view from, std::string_view to) const {
  return os::Rename(TRY(RealBelow("rename", path_, links_, from, false)),
                    TRY(RealBelow("rename", path_, links_, to, false)));
}

// Windows swaps no two entries at once.
Result<void> Folder::Exchange(std::string_view one, std::string_view other) const {
  return Errorf("exchange {} {}: not supported here", JoinPath(path_, one), JoinPath(path_, other));
}

Result<void> Folder::DropAccessLists() const { return {}; }

Result<void> Folder::SetMode(std::string_view relative, int mode) const {
  // The last link is followed here, so the mode goes to its target, which must also lie below the
  // root.
  return os::SetMode(TRY(RealBelow("chmod", path_, links_, relative)), mode);
}

// Windows has no owners of this kind.
Result<void> Folder::SetOwner(std::string_view relative, Owner) const {
  // The path is still checked, so one that leads out of the folder fails even though no owner is
  // set.
  TRY(RealBelow("chown", path_, links_, relative, false));
  return {};
}

}  // namespace loom::os
