#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>

#include "base/confine/launcher_posix.h"
#include "base/core/text.h"
#include "base/os/path.h"
#include "base/os/system_error.h"

namespace loom::confine {

using namespace os;

namespace {

constexpr const char* kAccessList = "system.posix_acl_access";
constexpr uint16_t kReadAndSearch = ACL_READ | ACL_EXECUTE;

struct AccessEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

// The folder's access list, or the one that its mode alone amounts to where it keeps none.
Result<std::vector<AccessEntry>> AccessListOf(int folder, const struct stat& info,
                                              const std::string& path) {
  const ssize_t size = fgetxattr(folder, kAccessList, nullptr, 0);
  if (size < 0) {
    if (errno != ENODATA && errno != ENOTSUP) return LastSystemError("getxattr", path);
    const auto mode = static_cast<uint16_t>(info.st_mode);
    return std::vector<AccessEntry>{{ACL_USER_OBJ, static_cast<uint16_t>((mode >> 6) & 7), 0},
                                    {ACL_GROUP_OBJ, static_cast<uint16_t>((mode >> 3) & 7), 0},
                                    {ACL_OTHER, static_cast<uint16_t>(mode & 7), 0}};
  }
  std::vector<char> text(static_cast<size_t>(size));
  const ssize_t read = fgetxattr(folder, kAccessList, text.data(), text.size());
  posix_acl_xattr_header header{};
  if (read < static_cast<ssize_t>(sizeof header) ||
      (static_cast<size_t>(read) - sizeof header) % sizeof(posix_acl_xattr_entry) != 0) {
    return SystemError("getxattr", path, std::errc::invalid_argument);
  }
  std::memcpy(&header, text.data(), sizeof header);
  if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION) {
    return SystemError("getxattr", path, std::errc::invalid_argument);
  }
  std::vector<AccessEntry> entries;
  for (size_t at = sizeof header; at < static_cast<size_t>(read);
       at += sizeof(posix_acl_xattr_entry)) {
    posix_acl_xattr_entry entry{};
    std::memcpy(&entry, text.data() + at, sizeof entry);
    entries.push_back({le16toh(entry.e_tag), le16toh(entry.e_perm), le32toh(entry.e_id)});
  }
  return entries;
}

uint16_t PermOf(const std::vector<AccessEntry>& list, uint16_t tag, uint16_t otherwise = 0) {
  const auto found = std::ranges::find(list, tag, &AccessEntry::tag);
  return found == list.end() ? otherwise : found->perm;
}

// What `user`, with no group but its own, may do with the folder: read, write, search.
uint16_t AllowedTo(const std::vector<AccessEntry>& list, const struct stat& info,
                   const Owner& user) {
  if (info.st_uid == static_cast<uid_t>(user.uid)) return PermOf(list, ACL_USER_OBJ);
  const uint16_t mask = PermOf(list, ACL_MASK, 07);
  for (const AccessEntry& entry : list) {
    if (entry.tag == ACL_USER && entry.id == static_cast<uint32_t>(user.uid)) {
      return entry.perm & mask;
    }
  }
  bool in_group = false;
  uint16_t group = 0;
  for (const AccessEntry& entry : list) {
    if ((entry.tag == ACL_GROUP_OBJ && info.st_gid == static_cast<gid_t>(user.gid)) ||
        (entry.tag == ACL_GROUP && entry.id == static_cast<uint32_t>(user.gid))) {
      in_group = true;
      group |= entry.perm;
    }
  }
  return in_group ? group & mask : PermOf(list, ACL_OTHER);
}

// Adds to the folder's access list an entry that lets `user` read and search it, and widens the
// list's mask as far as that entry needs. Nobody else may do more with it than before.
Result<void> LetReadAndSearch(int folder, std::vector<AccessEntry> list, const Owner& user,
                              const std::string& path) {
  const auto id = static_cast<uint32_t>(user.uid);
  uint16_t kept = 0;
  std::erase_if(list, [&](const AccessEntry& entry) {
    if (entry.tag != ACL_USER || entry.id != id) return false;
    kept = entry.perm;
    return true;
  });
  list.push_back({ACL_USER, static_cast<uint16_t>(kept | kReadAndSearch), id});
  const auto mask = std::ranges::find(list, ACL_MASK, &AccessEntry::tag);
  if (mask != list.end()) {
    // The mask bounds the groups' entries, which may allow more than it does since a change of
    // the folder's mode narrowed it: they are cut to it before it widens.
    for (AccessEntry& entry : list) {
      if (entry.tag == ACL_GROUP_OBJ || entry.tag == ACL_GROUP) entry.perm &= mask->perm;
    }
    mask->perm |= kReadAndSearch;
  } else {
    // A list with a named entry has a mask, which bounds the owning group as well: as it was.
    list.push_back(
        {ACL_MASK, static_cast<uint16_t>(PermOf(list, ACL_GROUP_OBJ) | kReadAndSearch), 0});
  }
  for (AccessEntry& entry : list) {
    if (entry.tag != ACL_USER && entry.tag != ACL_GROUP) entry.id = ACL_UNDEFINED_ID;
  }
  std::ranges::sort(list, {},
                    [](const AccessEntry& entry) { return std::tie(entry.tag, entry.id); });
  std::string text(sizeof(posix_acl_xattr_header), '\0');
  const posix_acl_xattr_header header{.a_version = htole32(POSIX_ACL_XATTR_VERSION)};
  std::memcpy(text.data(), &header, sizeof header);
  for (const AccessEntry& entry : list) {
    const posix_acl_xattr_entry raw{
        .e_tag = htole16(entry.tag), .e_perm = htole16(entry.perm), .e_id = htole32(entry.id)};
    text.append(reinterpret_cast<const char*>(&raw), sizeof raw);
  }
  if (fsetxattr(folder, kAccessList, text.data(), text.size(), 0) != 0) {
    return LastSystemError("setxattr", path);
  }
  return {};
}

}  // namespace

Result<void> OpenTheWayIn(const std::string& top, const std::string& name, std::string_view below,
                          const Owner& user) {
  // One list at a time is read and written again, so that two launches never drop each other's
  // entries.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  Descriptor folder(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The launcher tells what it finds there.
  if (!folder.is_open()) return {};
  const std::vector<std::string> names =
      below.empty() ? std::vector<std::string>() : Split(below, "/");
  std::string path = name;
  for (size_t step = 0;; ++step) {
    struct stat info{};
    if (fstat(folder.get(), &info) != 0) return LastSystemError("stat", path);
    const std::vector<AccessEntry> list = TRY(AccessListOf(folder.get(), info, path));
    const uint16_t allowed = AllowedTo(list, info, user);
    if ((allowed & kReadAndSearch) != kReadAndSearch && info.st_uid == geteuid()) {
      TRY(LetReadAndSearch(folder.get(), list, user, path),
          "let host user {} open a folder on the way to its mounts", user.uid);
    }
    // What lies in a folder that the child may write, its programs could swap.
    if (step == names.size() || (allowed & ACL_WRITE) != 0) return {};
    path = JoinPath(path, names[step]);
    Descriptor next(
        openat(folder.get(), names[step].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open()) return {};
    folder = std::move(next);
  }
}

}  // namespace loom::confine
