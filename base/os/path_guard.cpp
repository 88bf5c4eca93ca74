/*
 * Finds the real place that a path names and decides whether it lies inside a root. ResolveReal
 * tries two quick answers, RealAsGiven and RealOfOpened, before the recursive walk of Resolve.
 * ResolveWithin refuses special forms, makes the path absolute, resolves both it and the root, and
 * compares the two with WithinRoot.
 */
#include "base/os/path_guard.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/core/text.h"
#include "base/os/native_path.h"
#include "base/os/path.h"

namespace loom::os {
namespace {

namespace fs = std::filesystem;

constexpr bool kWindowsPaths = fs::path::preferred_separator == '\\';
constexpr int kMaxLinksFollowed = 40;

std::string WithSlashes(std::string_view path) {
  std::string slashed(path);
  std::ranges::replace(slashed, '\\', '/');
  return slashed;
}

// Resolves the parent and then the last element, so that a link is followed whether or not its
// target exists. Gives nothing for a loop and for a path without any existing ancestor.
std::optional<fs::path> Resolve(const fs::path& path, int& links_left) {
  std::error_code error;
  if (fs::path real = fs::canonical(path, error); !error) return real;
  if (!path.has_relative_path() || path == ".") return std::nullopt;

  const auto parent = Resolve(path.has_parent_path() ? path.parent_path() : ".", links_left);
  if (!parent) return std::nullopt;
  // The parent is already real here, so a ".." removes a real folder and not the name of a link.
  const fs::path entry = NativePath(CleanPath(Utf8(*parent / path.filename())));
  const fs::path target = fs::read_symlink(entry, error);
  // What is missing or is no link cannot be read as one and is kept under its own name.
  if (error) return entry;
  // The count is shared by the whole recursion: 40 links may be read here and the 41st gives up,
  // which ends a loop.
  if (--links_left < 0) return std::nullopt;
  return Resolve(entry.parent_path() / target, links_left);
}

}  // namespace

Result<void> RejectSpecialForms(std::string_view path) {
  const std::string slashed = WithSlashes(path);
  // Tested before the UNC check, which would match these prefixes as well.
  if (slashed.starts_with("//?/") || slashed.starts_with("//./")) {
    return Errorf("windows extended/device path prefix not allowed: {}", path);
  }
  if (slashed.starts_with("//")) return Errorf("UNC path not allowed: {}", path);
  return {};
}

Result<std::string> ResolveReal(std::string_view path) {
  // The system would stop reading at a NUL, and Resolve recurses once for each element.
  const bool usable = path.size() <= kMaxPathBytes && !path.contains('\0');
  const std::string clean = usable ? CleanPath(path) : std::string(path);
  if (auto real = usable ? RealAsGiven(clean) : std::nullopt) return std::move(*real);
  if (auto real = usable ? RealOfOpened(clean) : std::nullopt) return std::move(*real);
  int links_left = kMaxLinksFollowed;
  const auto real = usable ? Resolve(NativePath(clean), links_left) : std::nullopt;
  if (!real) return Errorf("cannot resolve real path: {}", clean);
  return Utf8(*real);
}

std::string NormalizeForCompare(std::string_view path) {
  return kWindowsPaths ? ToLower(WithSlashes(path)) : std::string(path);
}

bool WithinRoot(std::string_view root, std::string_view path) {
  std::string prefix = NormalizeForCompare(root);
  // Both sides end in "/" when compared, so "/data/a" contains itself but not "/data/ab".
  if (!prefix.ends_with('/')) prefix += '/';
  return (NormalizeForCompare(path) + '/').starts_with(prefix);
}

Result<std::string> ResolveWithin(std::string_view root, std::string_view name) {
  TRY(RejectSpecialForms(name));
  const std::string base = TRY(AbsolutePath(root));
  const std::string candidate = IsAbsolutePath(name) ? std::string(name) : JoinPath(base, name);
  // The joined path begins with the root, which the first check has not seen.
  TRY(RejectSpecialForms(candidate));
  std::string real = TRY(ResolveReal(candidate));
  // The root is resolved as well, since a root reached through a link would be no prefix of a real
  // path.
  if (!WithinRoot(TRY(ResolveReal(base)), real)) {
    return Errorf("path {} is outside {}", name, root);
  }
  return real;
}

}  // namespace loom::os
