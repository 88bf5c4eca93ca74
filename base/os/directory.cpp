/*
 * Builds the calls shared by the systems from std::filesystem and from the Stat, StatLink and
 * MakeDirectory that each system supplies. The std::filesystem calls that list or change entries
 * run through Attempt, which turns their error_code into a Result. Narrowing examines an entry
 * first and changes its mode only when there is something to take away.
 */
#include "base/os/directory.h"

#include <algorithm>
#include <filesystem>

#include "base/os/native_path.h"
#include "base/os/path.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

namespace fs = std::filesystem;

// Runs a std::filesystem call and words its failure as ours.
Result<void> Attempt(std::string_view operation, std::string_view path,
                     const std::function<void(std::error_code&)>& call) {
  // The system's calls end a path at its first NUL, so "a\0b" would act on "a".
  TRY(CheckNoNul(operation, path));
  std::error_code error;
  call(error);
  if (error) return SystemError(operation, path, error);
  return {};
}

// Returns whether the walk goes on.
bool WalkFrom(const FileInfo& entry, const std::function<WalkStep(const FileInfo&)>& visit) {
  const WalkStep step = visit(entry);
  if (step == WalkStep::kStop) return false;
  // kSkipDirectory on a file skips nothing more: its siblings are still visited.
  if (step == WalkStep::kSkipDirectory || !entry.is_directory()) return true;
  const auto children = ReadDirectory(entry.path);
  // all_of ends at the first false, which carries kStop up through the levels. The children were
  // examined with StatLink, so a link among them is no directory and cannot lead the walk into a
  // loop.
  return !children || std::ranges::all_of(
                          *children, [&](const FileInfo& child) { return WalkFrom(child, visit); });
}

}  // namespace

bool Exists(std::string_view path) { return Stat(path).has_value(); }

bool IsFile(std::string_view path) {
  const auto info = Stat(path);
  return info && info->is_file();
}

bool IsDirectory(std::string_view path) {
  const auto info = Stat(path);
  return info && info->is_directory();
}

Result<std::vector<FileInfo>> ReadDirectory(std::string_view path) {
  std::vector<FileInfo> entries;
  TRY(Attempt("open", path, [&](std::error_code& error) {
    // An error on opening or advancing ends the loop, and TRY then drops the entries gathered, so
    // a listing is never returned half read.
    for (fs::directory_iterator it(NativePath(path), error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = Utf8(it->path().filename());
      const std::string child = JoinPath(path, name);
      // An entry that vanished after the iterator named it is still listed, with type kOther and
      // mode 0.
      entries.push_back(StatLink(child).value_or(FileInfo{.path = child, .name = name}));
    }
  }));
  std::ranges::sort(entries, {}, &FileInfo::name);
  return entries;
}

Result<void> Walk(std::string_view root, const std::function<WalkStep(const FileInfo&)>& visit) {
  // Stat follows links, so a root that links to a directory is walked. A stop asked for by `visit`
  // is no failure, so WalkFrom's answer is dropped.
  WalkFrom(TRY(Stat(root)), visit);
  return {};
}

// For "a/b/c" where only "a" exists, the recursion climbs to "a", then makes "a/b" and "a/b/c" on
// its way back. Directories already there keep their mode.
Result<void> MakeDirectories(std::string_view path, int mode) {
  if (IsDirectory(path)) return {};
  const fs::path whole = NativePath(path);
  // The climb ends at "/" or at a single name such as "a", which have no parent to make.
  if (whole.has_relative_path() && whole.has_parent_path()) {
    TRY(MakeDirectories(Utf8(whole.parent_path()), mode));
  }
  auto made = MakeDirectory(path, mode);
  if (made || IsDirectory(path)) return {};  // Someone else may have been faster.
  // Something other than a directory holds the name. Passing on "already exists" could be taken
  // for the harmless case.
  if (made.error().Is(ErrorKind::kAlreadyExists))
    return SystemError("mkdir", path, std::errc::not_a_directory);
  return made;
}

Result<void> Remove(std::string_view path) {
  return Attempt("remove", path, [&](std::error_code& error) {
    // fs::remove returns false without an error when nothing is there, so the error is set by
    // hand.
    if (!fs::remove(NativePath(path), error) && !error) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
  });
}

Result<void> RemoveAll(std::string_view path) {
  return Attempt("remove", path,
                 [&](std::error_code& error) { fs::remove_all(NativePath(path), error); });
}

Result<void> Rename(std::string_view from, std::string_view to) {
  // Joining the names puts both in the error and lets one NUL check cover both.
  return Attempt("rename", fmt::format("{} {}", from, to), [&](std::error_code& error) {
    fs::rename(NativePath(from), NativePath(to), error);
  });
}

Result<void> Link(std::string_view from, std::string_view to) {
  return Attempt("link", fmt::format("{} {}", from, to), [&](std::error_code& error) {
    fs::create_hard_link(NativePath(from), NativePath(to), error);
  });
}

Result<void> SetMode(std::string_view path, int mode) {
  return Attempt("chmod", path, [&](std::error_code& error) {
    fs::permissions(NativePath(path), static_cast<fs::perms>(mode), error);
  });
}

Result<void> KeepFromOthers(std::string_view path) {
  constexpr int kOthers = 07;
  const FileInfo info = TRY(Stat(path));
  // A device or a pipe named in place of a file (/dev/null as an empty configuration) is the
  // host's, which every user needs as it is.
  if (!info.is_file() && !info.is_directory()) return {};
  // chmod needs ownership even where it changes nothing, so a path already closed to others
  // returns before it.
  if ((info.mode & kOthers) == 0) return {};
  // 0755 becomes 0750.
  return SetMode(path, info.mode & ~kOthers);
}

Result<void> NarrowDirectory(std::string_view path, int most) {
  TRY(CheckNoNul("chmod", path));
  std::error_code error;
  // This examines a link itself, which then fails the directory test below and is left as it is.
  const fs::file_status status = fs::symlink_status(NativePath(path), error);
  // Tested before `error`, which may be set for a missing path too.
  if (status.type() == fs::file_type::not_found) return {};
  if (error) return SystemError("stat", path, error);
  // Only what it gives beyond `most` is taken, so that its other bits (sticky, set-group) stay.
  const auto wider = static_cast<fs::perms>(0777 & ~most);
  if (status.type() != fs::file_type::directory ||
      (status.permissions() & wider) == fs::perms::none) {
    return {};
  }
  // With `most` at 0711 `wider` is 0066, so a folder at 01755 loses 0044 and ends at 01711.
  return Attempt("chmod", path, [&](std::error_code& failed) {
    fs::permissions(NativePath(path), wider, fs::perm_options::remove, failed);
  });
}

Result<void> NarrowDirectoryBelow(std::string_view root, std::string_view path, int most) {
  const std::string top = TRY(AbsolutePath(root));
  const std::string folder = TRY(AbsolutePath(path));
  // The added slash keeps "/data-old" from counting as below "/data". A root of "/" already ends
  // in one and is itself excluded by the comparison.
  if (!folder.starts_with(top == "/" ? top : top + "/") || folder == top) return {};
  return NarrowDirectory(folder, most);
}

Result<void> MakePrivateDirectories(std::string_view path) {
  TRY(MakeDirectories(path, kPrivateDirectoryMode));
  // Needed for a folder that already existed, whose mode MakeDirectories does not touch.
  return SetMode(path, kPrivateDirectoryMode);
}

}  // namespace loom::os
