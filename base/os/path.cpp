#include "base/os/path.h"

#include <filesystem>

#include "base/os/environment.h"

namespace loom::os {

namespace fs = std::filesystem;

std::string CleanPath(std::string_view path) {
  fs::path clean = fs::path(path).lexically_normal();
  if (!clean.has_relative_path()) return clean.empty() ? "." : clean.root_path().string();
  return (clean.has_filename() ? clean : clean.parent_path()).string();
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (const std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? joined : CleanPath(joined);
}

bool IsAbsolutePath(std::string_view path) { return fs::path(path).is_absolute(); }

Result<std::string> AbsolutePath(std::string_view path) {
  if (IsAbsolutePath(path)) return CleanPath(path);
  return JoinPath(TRY(WorkingDirectory()), path);
}

Result<std::string> RelativePath(std::string_view base, std::string_view target) {
  const fs::path relative = fs::path(CleanPath(target)).lexically_relative(CleanPath(base));
  if (relative.empty()) return Errorf("cannot make {} relative to {}", target, base);
  return CleanPath(relative.string());
}

std::string BaseName(std::string_view path) {
  const fs::path whole(path);
  if (!whole.has_relative_path()) return CleanPath(path);
  return (whole.has_filename() ? whole : whole.parent_path()).filename().string();
}

std::string DirName(std::string_view path) {
  return CleanPath(fs::path(path).remove_filename().string());
}

std::string Extension(std::string_view path) {
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

std::string ToSlash(std::string_view path) { return fs::path(path).generic_string(); }

}  // namespace loom::os
