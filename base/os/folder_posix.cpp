#include "base/os/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "base/core/text.h"
#include "base/os/beneath_posix.h"
#include "base/os/contents.h"
#include "base/os/path.h"
#include "base/os/stat_posix.h"

namespace loom::os {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY;
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY;
// A file created where another was removed in between is tried again this often.
constexpr int kMaxTries = 8;

std::error_code Code(int error) { return {error, std::generic_category()}; }

// A failure of the lookup below a folder that follows `links`.
Error LookupError(std::string_view operation, std::string_view path, int error,
                  Folder::Links links) {
  if (error == EXDEV) return Error(kErrLeadsOutOfFolder).Wrap("{} {}", operation, path);
  if (error == ELOOP && links == Folder::Links::kNone) {
    return Error(kErrLinkNotFollowed).Wrap("{} {}", operation, path);
  }
  return SystemError(operation, path, Code(error));
}

Result<void> GiveTo(const Descriptor& entry, const Owner& owner, std::string_view path) {
  if (fchownat(entry.get(), "", owner.uid, owner.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    return LastSystemError("chown", path);
  }
  return {};
}

// The entry that `relative` names: the folder that holds it, held open, and its own name.
struct Entry {
  Descriptor parent;
  std::string name;
};

// Opens `relative` below `root` with `flags`; a file that the call creates is given to `owner`,
// and only such a file: one already there keeps its owner (it may be a hard link to anything).
Opened OpenCreating(int root, std::string_view relative, int flags, mode_t mode,
                    const std::optional<Owner>& owner, Folder::Links links) {
  if (!owner || (flags & O_CREAT) == 0) return OpenBeneath(root, relative, flags, mode, links);
  for (int tries = 1;; ++tries) {
    Opened created = OpenBeneath(root, relative, (flags & ~O_TRUNC) | O_EXCL, mode, links);
    if (created) {
      if (fchown(created->get(), owner->uid, owner->gid) != 0) return std::unexpected(errno);
      return created;
    }
    if (created.error() != EEXIST || (flags & O_EXCL) != 0) return created;
    Opened existing = OpenBeneath(root, relative, flags & ~O_CREAT, mode, links);
    if (existing || existing.error() != ENOENT || tries == kMaxTries) return existing;
  }
}

}  // namespace

Result<Folder> Folder::Hold(std::string_view path, Links links) {
  TRY(CheckNoNul("open", path));
  std::string name(path);
  const int descriptor = open(name.c_str(), kFolderFlags | O_CLOEXEC);
  if (descriptor < 0) return LastSystemError("open", path);
  return Folder(File(descriptor, name), name, std::nullopt, links);
}

Result<Folder> Folder::HoldAt(std::string_view real_path, Links links) {
  File held = TRY(File::OpenFolderAt(real_path));
  return Folder(std::move(held), std::string(real_path), std::nullopt, links);
}

Result<Folder> Folder::Below(std::string_view relative) const {
  TRY(CheckNoNul("open", relative));
  std::string path = JoinPath(path_, relative);
  Opened opened = relative.empty()
                      ? Opened(Descriptor(fcntl(held_.descriptor_, F_DUPFD_CLOEXEC, 0)))
                      : OpenBeneath(held_.descriptor_, relative, kFolderFlags, 0, links_);
  if (opened && !opened->is_open()) opened = std::unexpected(errno);
  if (!opened) return LookupError("open", path, opened.error(), links_);
  return Folder(File(opened->release(), path), path, owner_, links_);
}

Result<Folder> Folder::OwnedBy(Owner owner) const {
  const int descriptor = fcntl(held_.descriptor_, F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) return LastSystemError("open", path_);
  return Folder(File(descriptor, path_), path_, owner, links_);
}

std::string Folder::descriptor_path() const { return held_.descriptor_path(); }

Result<File> Folder::Open(std::string_view relative, File::Access access, int mode) const {
  TRY(CheckNoNul("open", relative));
  std::string path = JoinPath(path_, relative);
  Opened opened = OpenCreating(held_.descriptor_, relative, AccessFlags(access) | kOpenFlags,
                               static_cast<mode_t>(mode), owner_, links_);
  if (!opened) return LookupError("open", path, opened.error(), links_);
  return File(opened->release(), std::move(path));
}

namespace {

// Finds the folder that holds the entry `relative` names, below `root`, which follows `links`, and
// the entry's name, which is never "." or "..": the calls on an entry itself need one.
Result<Entry> FindEntry(int root, Folder::Links links, std::string_view operation,
                        std::string_view path, std::string_view relative) {
  TRY(CheckNoNul(operation, relative));
  if (relative.starts_with('/')) return Error(kErrLeadsOutOfFolder).Wrap("{} {}", operation, path);
  while (relative.size() > 1 && relative.ends_with('/')) relative.remove_suffix(1);
  const size_t slash = relative.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return SystemError(operation, path, std::errc::invalid_argument);
  }
  const std::string_view above =
      slash == std::string_view::npos ? std::string_view(".") : relative.substr(0, slash + 1);
  Opened parent = OpenBeneath(root, above, kFolderFlags, 0, links);
  if (!parent) return LookupError(operation, path, parent.error(), links);
  return Entry{.parent = std::move(*parent), .name = std::string(name)};
}

Result<FileInfo> Described(const Descriptor& opened, std::string path) {
  struct stat status{};
  if (fstat(opened.get(), &status) != 0) return LastSystemError("stat", path);
  return Describe(std::move(path), status);
}

Result<void> Unlink(const Entry& entry, std::string_view path) {
  if (unlinkat(entry.parent.get(), entry.name.c_str(), 0) == 0) return {};
  const int error = errno;
  if (error == EISDIR || error == EPERM) {
    if (unlinkat(entry.parent.get(), entry.name.c_str(), AT_REMOVEDIR) == 0) return {};
    if (errno != ENOTDIR) return LastSystemError("remove", path);
  }
  return SystemError("remove", path, Code(error));
}

// A pass through a tree, depth first in name order, that holds only the folder it is in open,
// however deep the tree, and recurses nowhere: it enters a folder from the one above it, never
// through a link, and goes back up through "..", which must lead to the folder it came from. What
// it keeps grows with the depth and the entries listed, never with their product: it holds the path
// of the folder it is in once, and the entries it lists by their names alone.
class Descent {
 public:
  // Starts in `top`, which `path` names.
  static Result<Descent> Start(const Descriptor& top, const std::string& path) {
    Descent descent;
    descent.path_ = path;
    descent.here_ = Descriptor(fcntl(top.get(), F_DUPFD_CLOEXEC, 0));
    if (!descent.here_.is_open()) return LastSystemError("open", path);
    descent.frames_.push_back(TRY(descent.FrameOf(descent.here_, {})));
    return descent;
  }

  // The folder it is in, and its path.
  int here() const { return here_.get(); }
  const std::string& path() const { return path_; }

  // The entry up next in the folder it is in, whose FileInfo::path is its name alone; null once
  // that folder is done.
  const FileInfo* Next() {
    Frame& frame = frames_.back();
    return frame.next < frame.entries.size() ? &frame.entries[frame.next++] : nullptr;
  }

  // The path of `entry`, which Next gave.
  std::string PathOf(const FileInfo& entry) const { return JoinPath(path_, entry.name); }

  // Enters `entry`, a folder that Next gave; where it cannot, it stays where it is.
  Result<void> Enter(const FileInfo& entry) {
    Descriptor below(
        openat(here_.get(), entry.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!below.is_open()) {
      const int error = errno;
      return SystemError("open", PathOf(entry), Code(error));
    }
    const size_t above = path_.size();
    path_ += '/';
    path_ += entry.name;
    auto frame = FrameOf(below, entry.name);
    if (!frame) {
      path_.resize(above);
      return std::unexpected(std::move(frame.error()));
    }
    frame->above = above;
    frames_.push_back(std::move(*frame));
    here_ = std::move(below);
    return {};
  }

  // Goes back to the folder above, once this one is done, and gives the name of the one left
  // there; nothing at the top.
  Result<std::optional<std::string>> Leave() {
    if (frames_.size() == 1) return std::nullopt;
    Descriptor above(openat(here_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!above.is_open()) {
      const int error = errno;
      return SystemError("open", path_.substr(0, frames_.back().above), Code(error));
    }
    if (IdentityOf(above) != frames_[frames_.size() - 2].identity) {
      return Errorf("open {}: was moved meanwhile", path_);
    }
    Frame left = std::move(frames_.back());
    frames_.pop_back();
    path_.resize(left.above);
    here_ = std::move(above);
    return std::move(left.name);
  }

 private:
  using Identity = std::pair<dev_t, ino_t>;
  struct Frame {
    Identity identity;
    std::string name;  // in the folder above
    size_t above = 0;  // the length of the path of the folder above
    std::vector<FileInfo> entries;
    size_t next = 0;
  };

  static Identity IdentityOf(const Descriptor& folder) {
    struct stat status{};
    if (fstat(folder.get(), &status) != 0) return {};
    return {status.st_dev, status.st_ino};
  }

  // The frame of `folder`, which path_ names.
  Result<Frame> FrameOf(const Descriptor& folder, std::string name) const {
    Descriptor listed(openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed.is_open()) return LastSystemError("open", path_);
    return Frame{.identity = IdentityOf(folder),
                 .name = std::move(name),
                 .entries = TRY(ListOpen(std::move(listed), path_, Naming::kByName))};
  }

  Descriptor here_;
  std::string path_;
  std::vector<Frame> frames_;
};

// Empties the folder `folder`, opened with O_NOFOLLOW from the one above it; a link is removed,
// never followed.
Result<void> Empty(const Descriptor& folder, const std::string& path) {
  Descent descent = TRY(Descent::Start(folder, path));
  while (true) {
    const FileInfo* entry = descent.Next();
    if (entry == nullptr) {
      const std::optional<std::string> left = TRY(descent.Leave());
      if (!left) return {};
      if (unlinkat(descent.here(), left->c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        const int error = errno;
        return SystemError("remove", JoinPath(descent.path(), *left), Code(error));
      }
      continue;
    }
    if (unlinkat(descent.here(), entry->name.c_str(), 0) == 0 || errno == ENOENT) continue;
    const int error = errno;
    if (error != EISDIR && error != EPERM) {
      return SystemError("remove", descent.PathOf(*entry), Code(error));
    }
    TRY(descent.Enter(*entry));
  }
}

// Visits what lies below `folder`; unreadable folders count as empty, and so do those whose
// entries no call could name, their paths being longer than the system takes.
void WalkOpen(const Descriptor& folder, const std::string& path,
              const std::function<WalkStep(const FileInfo&)>& visit) {
  auto started = Descent::Start(folder, path);
  if (!started) return;
  Descent& descent = *started;
  while (true) {
    const FileInfo* entry = descent.Next();
    if (entry == nullptr) {
      const auto left = descent.Leave();
      if (!left || !*left) return;
      continue;
    }
    if (descent.path().size() + 1 + entry->name.size() >= PATH_MAX) continue;
    FileInfo named = *entry;
    named.path = descent.PathOf(*entry);
    const WalkStep step = visit(named);
    if (step == WalkStep::kStop) return;
    if (step == WalkStep::kContinue && entry->is_directory()) std::ignore = descent.Enter(*entry);
  }
}

}  // namespace

Result<void> Folder::WriteAtomic(std::string_view relative, std::string_view data, int mode) const {
  const std::string path = JoinPath(path_, relative);
  const Entry entry = TRY(FindEntry(held_.descriptor_, links_, "open", path, relative));
  const std::string draft = DraftName();
  const std::string draft_path = JoinPath(DirName(path), draft);
  Descriptor created(openat(entry.parent.get(), draft.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode)));
  if (!created.is_open()) return LastSystemError("open", draft_path);
  auto written = [&]() -> Result<void> {
    if (owner_ && fchown(created.get(), owner_->uid, owner_->gid) != 0) {
      return LastSystemError("chown", draft_path);
    }
    TRY(WriteDurably(File(created.release(), draft_path), data));
    if (renameat(entry.parent.get(), draft.c_str(), entry.parent.get(), entry.name.c_str()) != 0) {
      return LastSystemError("rename", fmt::format("{} {}", draft_path, path));
    }
    return {};
  }();
  if (!written) unlinkat(entry.parent.get(), draft.c_str(), 0);
  return written;
}

Result<FileInfo> Folder::Stat(std::string_view relative) const {
  TRY(CheckNoNul("stat", relative));
  std::string path = JoinPath(path_, relative);
  if (relative.empty()) {
    struct stat status{};
    if (fstat(held_.descriptor_, &status) != 0) return LastSystemError("stat", path);
    return Describe(std::move(path), status);
  }
  const Opened opened = OpenBeneath(held_.descriptor_, relative, O_PATH, 0, links_);
  if (!opened) return LookupError("stat", path, opened.error(), links_);
  return Described(*opened, std::move(path));
}

Result<FileInfo> Folder::StatLink(std::string_view relative) const {
  if (relative.empty()) return Stat(relative);
  std::string path = JoinPath(path_, relative);
  const Entry entry = TRY(FindEntry(held_.descriptor_, links_, "lstat", path, relative));
  struct stat status{};
  if (fstatat(entry.parent.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return LastSystemError("lstat", path);
  }
  return Describe(std::move(path), status);
}

Result<std::vector<FileInfo>> Folder::List(std::string_view relative) const {
  TRY(CheckNoNul("open", relative));
  const std::string path = JoinPath(path_, relative);
  Opened opened = OpenBeneath(held_.descriptor_, relative.empty() ? "." : relative,
                              O_RDONLY | O_DIRECTORY, 0, links_);
  if (!opened) return LookupError("open", path, opened.error(), links_);
  return ListOpen(std::move(*opened), path);
}

Result<void> Folder::Walk(std::string_view relative,
                          const std::function<WalkStep(const FileInfo&)>& visit) const {
  const FileInfo root = TRY(Stat(relative));
  const WalkStep step = visit(root);
  if (step != WalkStep::kContinue || !root.is_directory()) return {};
  Opened opened =
      OpenBeneath(held_.descriptor_, relative.empty() ? "." : relative, kFolderFlags, 0, links_);
  if (opened) WalkOpen(*opened, root.path, visit);
  return {};
}

namespace {

// The count of a tree, from a folder held open for each level that it is in, which it never
// leaves by name: a folder moved meanwhile leaves it where it was.
class Tally {
 public:
  Tally(const std::string& path, const std::set<std::string>& left_out, const std::stop_token& stop,
        uint64_t max_entries)
      : path_(path), stop_(stop), max_entries_(max_entries) {
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const std::string& out : left_out) {
      std::string_view relative = out;
      while (relative.size() > 1 && relative.ends_with('/')) relative.remove_suffix(1);
      if (relative.starts_with(prefix) && relative.size() > prefix.size()) {
        left_out_.emplace_back(relative.substr(prefix.size()));
      }
    }
  }

  Holding Of(Descriptor top) {
    Add(top);
    frames_.push_back({.folder = std::move(top), .may_leave_out = !left_out_.empty()});
    List(frames_.back());
    while (!frames_.empty() && !Done()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.folders.size()) {
        frames_.pop_back();
        continue;
      }
      Enter(frame.folders[frame.next++]);
    }
    return std::move(holding_);
  }

 private:
  struct Frame {
    Descriptor folder;
    std::string name;      // in the folder above
    std::string relative;  // below the counted folder, while a left-out path may lie below
    bool may_leave_out = false;
    std::vector<std::string> folders;  // left to count
    size_t next = 0;
  };

  bool Done() const {
    return stop_.stop_requested() || !holding_.uncounted.empty() ||
           (max_entries_ > 0 && holding_.entries > max_entries_);
  }

  // The path of `name` in the folder that the count is in, for what it tells.
  std::string PathOf(std::string_view name) const {
    std::string path = path_;
    for (size_t level = 1; level < frames_.size(); ++level)
      path = JoinPath(path, frames_[level].name);
    return JoinPath(path, name);
  }

  void Uncounted(std::string_view name, std::string_view why) {
    holding_.uncounted = fmt::format("{} {}", Quote(PathOf(name)), why);
  }

  void Add(const Descriptor& entry) {
    struct stat status{};
    if (fstat(entry.get(), &status) == 0) Add(status);
  }
  void Add(const struct stat& status) {
    if (!S_ISDIR(status.st_mode) && status.st_nlink > 1 &&
        !linked_.emplace(status.st_dev, status.st_ino).second) {
      return;
    }
    holding_.bytes += static_cast<uint64_t>(std::max<blkcnt_t>(status.st_blocks, 0)) * 512;
  }

  // Counts the entries of the folder, and its files' bytes, and keeps its folders to count.
  void List(Frame& frame) {
    Descriptor listed(fcntl(frame.folder.get(), F_DUPFD_CLOEXEC, 0));
    DIR* const stream = listed.is_open() ? fdopendir(listed.get()) : nullptr;
    if (stream == nullptr) {
      Uncounted("", fmt::format("cannot be read: {}", std::strerror(errno)));
      return;
    }
    listed.release();
    while (!Done()) {
      errno = 0;
      const dirent* entry = readdir(stream);
      if (entry == nullptr) {
        if (errno != 0) Uncounted("", fmt::format("cannot be read: {}", std::strerror(errno)));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string relative;
      if (frame.may_leave_out) {
        relative = frame.relative.empty() ? std::string(name) : JoinPath(frame.relative, name);
        if (std::ranges::find(left_out_, relative) != left_out_.end()) continue;
      }
      ++holding_.entries;
      if (entry->d_type == DT_DIR) {
        frame.folders.emplace_back(name);
        continue;
      }
      struct stat status{};
      if (fstatat(frame.folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
          --holding_.entries;  // gone meanwhile
        } else {
          Uncounted(name, fmt::format("cannot be examined: {}", std::strerror(errno)));
        }
        continue;
      }
      if (S_ISDIR(status.st_mode)) {
        frame.folders.emplace_back(name);
      } else {
        Add(status);
      }
    }
    closedir(stream);
  }

  // Counts the folder `name` of the one that the count is in.
  void Enter(std::string name) {
    const Frame& above = frames_.back();
    if (std::ssize(frames_) > Folder::kDeepestCount) {
      Uncounted(name, fmt::format("lies deeper than {} folders", Folder::kDeepestCount));
      return;
    }
    Descriptor folder(
        openat(above.folder.get(), name.c_str(),
               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!folder.is_open()) {
      const int error = errno;
      struct stat status{};
      if (error == ENOENT) return;  // gone meanwhile
      // Swapped meanwhile for a file or a link, which is counted as such.
      if ((error == ENOTDIR || error == ELOOP) &&
          fstatat(above.folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(status.st_mode)) {
        Add(status);
        return;
      }
      if (errno == ENOENT) return;
      Uncounted(name, fmt::format("cannot be opened: {}", std::strerror(error)));
      return;
    }
    Add(folder);
    Frame below{.folder = std::move(folder), .name = std::move(name)};
    if (above.may_leave_out) {
      below.relative = above.relative.empty() ? below.name : JoinPath(above.relative, below.name);
      const std::string within = below.relative + "/";
      below.may_leave_out = std::ranges::any_of(
          left_out_, [&](const std::string& out) { return out.starts_with(within); });
    }
    frames_.push_back(std::move(below));
    List(frames_.back());
  }

  const std::string& path_;
  const std::stop_token& stop_;
  const uint64_t max_entries_;
  std::vector<std::string> left_out_;  // below the counted folder
  Holding holding_;
  std::set<std::pair<dev_t, ino_t>> linked_;
  std::vector<Frame> frames_;
};

}  // namespace

Result<Holding> Folder::Count(const std::set<std::string>& left_out, const std::stop_token& stop,
                              uint64_t max_entries) const {
  Descriptor top(openat(held_.descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.is_open()) return LastSystemError("open", path_);
  return Tally(path_, left_out, stop, max_entries).Of(std::move(top));
}

Result<void> Folder::MakeDirectory(std::string_view relative, int mode) const {
  const std::string path = JoinPath(path_, relative);
  const Entry entry = TRY(FindEntry(held_.descriptor_, links_, "mkdir", path, relative));
  if (mkdirat(entry.parent.get(), entry.name.c_str(), static_cast<mode_t>(mode)) != 0) {
    return LastSystemError("mkdir", path);
  }
  if (!owner_) return {};
  // What is there now is a folder, which no hard link can make of a file elsewhere.
  const Descriptor made(
      openat(entry.parent.get(), entry.name.c_str(), kFolderFlags | O_NOFOLLOW | O_CLOEXEC));
  if (!made.is_open()) return LastSystemError("open", path);
  return GiveTo(made, *owner_, path);
}

Result<void> Folder::MakeDirectories(std::string_view relative, int mode) const {
  TRY(CheckNoNul("mkdir", relative));
  if (relative.starts_with('/')) {
    return Error(kErrLeadsOutOfFolder).Wrap("mkdir {}", JoinPath(path_, relative));
  }
  std::vector<std::string> elements = Split(relative, "/");
  std::erase(elements, "");
  std::erase(elements, ".");
  std::string reached;
  for (const std::string& element : elements) {
    reached = reached.empty() ? element : reached + "/" + element;
    const std::string path = JoinPath(path_, reached);
    Opened opened = OpenBeneath(held_.descriptor_, reached, kFolderFlags, 0, links_);
    if (!opened && opened.error() == ENOENT) {
      auto made = MakeDirectory(reached, mode);
      if (!made && !made.error().Is(ErrorKind::kAlreadyExists)) return made;
      opened = OpenBeneath(held_.descriptor_, reached, kFolderFlags, 0, links_);
    }
    if (!opened) return LookupError("mkdir", path, opened.error(), links_);
  }
  return {};
}

Result<void> Folder::Remove(std::string_view relative) const {
  const std::string path = JoinPath(path_, relative);
  return Unlink(TRY(FindEntry(held_.descriptor_, links_, "remove", path, relative)), path);
}

Result<void> Folder::RemoveAll(std::string_view relative) const {
  const std::string path = JoinPath(path_, relative);
  auto found = FindEntry(held_.descriptor_, links_, "remove", path, relative);
  if (!found && found.error().Is(ErrorKind::kNotFound)) return {};
  const Entry entry = TRY(std::move(found));
  for (int tries = 1;; ++tries) {
    if (unlinkat(entry.parent.get(), entry.name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR && errno != EPERM) return LastSystemError("remove", path);
    const Descriptor folder(
        openat(entry.parent.get(), entry.name.c_str(), kFolderFlags | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.is_open()) {
      if (errno == ENOENT) return {};
      // Swapped for something else meanwhile: remove what is there now.
      if ((errno == ENOTDIR || errno == ELOOP) && tries < kMaxTries) continue;
      return LastSystemError("open", path);
    }
    TRY(Empty(folder, path));
    if (unlinkat(entry.parent.get(), entry.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
      return {};
    }
    if (errno != ENOTEMPTY || tries == kMaxTries) return LastSystemError("remove", path);
  }
}

Result<void> Folder::Rename(std::string_view from, std::string_view to) const {
  const std::string path = fmt::format("{} {}", JoinPath(path_, from), JoinPath(path_, to));
  const Entry source = TRY(FindEntry(held_.descriptor_, links_, "rename", path, from));
  const Entry target = TRY(FindEntry(held_.descriptor_, links_, "rename", path, to));
  if (renameat(source.parent.get(), source.name.c_str(), target.parent.get(),
               target.name.c_str()) != 0) {
    return LastSystemError("rename", path);
  }
  return {};
}

Result<void> Folder::Exchange(std::string_view one, std::string_view other) const {
  const std::string path = fmt::format("{} {}", JoinPath(path_, one), JoinPath(path_, other));
  const Entry first = TRY(FindEntry(held_.descriptor_, links_, "exchange", path, one));
  const Entry second = TRY(FindEntry(held_.descriptor_, links_, "exchange", path, other));
  if (renameat2(first.parent.get(), first.name.c_str(), second.parent.get(), second.name.c_str(),
                RENAME_EXCHANGE) != 0) {
    return LastSystemError("exchange", path);
  }
  return {};
}

Result<void> Folder::SetMode(std::string_view relative, int mode) const {
  TRY(CheckNoNul("chmod", relative));
  const std::string path = JoinPath(path_, relative);
  Opened opened = relative.empty()
                      ? Opened(Descriptor(fcntl(held_.descriptor_, F_DUPFD_CLOEXEC, 0)))
                      : OpenBeneath(held_.descriptor_, relative, O_PATH, 0, links_);
  if (opened && !opened->is_open()) opened = std::unexpected(errno);
  if (!opened) return LookupError("chmod", path, opened.error(), links_);
  // The file held, by the name that the system gives its descriptor.
  const std::string held = fmt::format("/proc/self/fd/{}", opened->get());
  if (chmod(held.c_str(), static_cast<mode_t>(mode)) != 0) return LastSystemError("chmod", path);
  return {};
}

Result<void> Folder::DropAccessLists() const {
  const std::string held = descriptor_path();
  for (const char* list : {"system.posix_acl_default", "system.posix_acl_access"}) {
    if (removexattr(held.c_str(), list) != 0 && errno != ENODATA && errno != ENOTSUP) {
      return LastSystemError("removexattr", path_);
    }
  }
  return {};
}

Result<void> Folder::SetOwner(std::string_view relative, Owner owner) const {
  const std::string path = JoinPath(path_, relative);
  if (relative.empty()) {
    if (fchownat(held_.descriptor_, "", owner.uid, owner.gid, AT_EMPTY_PATH) != 0) {
      return LastSystemError("chown", path);
    }
    return {};
  }
  const Entry entry = TRY(FindEntry(held_.descriptor_, links_, "chown", path, relative));
  if (fchownat(entry.parent.get(), entry.name.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return LastSystemError("chown", path);
  }
  return {};
}

}  // namespace loom::os
