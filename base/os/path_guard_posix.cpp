#include "base/os/path_guard.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/os/path.h"

namespace loom::os {

std::optional<std::string> RealAsGiven(std::string_view path) {
  if (!path.starts_with('/') || path.size() >= PATH_MAX || path.contains('\0') ||
      CleanPath(path) != path) {
    return std::nullopt;
  }
  std::string name(path);
  // The kernel walks the whole way and refuses any link on it. A missing element ends the walk
  // there, past folders that are no links: the rest is joined as given, as ResolveReal joins it.
  open_how how{.flags = O_PATH | O_CLOEXEC, .resolve = RESOLVE_NO_SYMLINKS};
  const long descriptor = syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
  if (descriptor >= 0) {
    close(static_cast<int>(descriptor));
    return name;
  }
  if (errno == ENOENT) return name;
  return std::nullopt;
}

std::optional<std::string> RealOfOpened(std::string_view path) {
  constexpr std::string_view kOpened = "/proc/self/fd/";
  const std::string_view number = path.substr(std::min(path.size(), kOpened.size()));
  if (!path.starts_with(kOpened) || number.empty() ||
      !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::array<char, PATH_MAX> target{};
  const ssize_t size = readlink(std::string(path).c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<size_t>(size) >= target.size()) return std::nullopt;
  // A pipe, a socket or the like is named by no path.
  return RealAsGiven(std::string_view(target.data(), static_cast<size_t>(size)));
}

}  // namespace loom::os
