/*
 * Handles paths by way of std::filesystem::path, converting text on the way in and back to UTF-8
 * on the way out. CleanPath is the shared normal form that joining, relating and directory names
 * end in, and only AbsolutePath asks for the working directory, when its path is relative.
 */
#include "base/os/path.h"

#include <filesystem>

#include "base/os/environment.h"
#include "base/os/native_path.h"

namespace loom::os {

namespace fs = std::filesystem;

std::string CleanPath(std::string_view path) {
  fs::path clean = NativePath(path).lexically_normal();
  if (!clean.has_relative_path()) return clean.empty() ? "." : Utf8(clean.root_path());
  // Normalizing "/a//b/" leaves "/a/b/", whose file name is empty, so parent_path drops the last
  // separator.
  return Utf8(clean.has_filename() ? clean : clean.parent_path());
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (const std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  // CleanPath would turn an empty result into ".".
  return joined.empty() ? joined : CleanPath(joined);
}

bool IsAbsolutePath(std::string_view path) { return NativePath(path).is_absolute(); }

Result<std::string> AbsolutePath(std::string_view path) {
  if (IsAbsolutePath(path)) return CleanPath(path);
  return JoinPath(TRY(WorkingDirectory()), path);
}

Result<std::string> RelativePath(std::string_view base, std::string_view target) {
  const fs::path relative =
      NativePath(CleanPath(target)).lexically_relative(NativePath(CleanPath(base)));
  // An empty result means that no relative path exists; equal paths give "." instead.
  if (relative.empty()) return Errorf("cannot make {} relative to {}", target, base);
  return CleanPath(Utf8(relative));
}

std::string BaseName(std::string_view path) {
  const fs::path whole = NativePath(path);
  if (!whole.has_relative_path()) return CleanPath(path);
  return Utf8((whole.has_filename() ? whole : whole.parent_path()).filename());
}

std::string DirName(std::string_view path) {
  return CleanPath(Utf8(NativePath(path).remove_filename()));
}

std::string Extension(std::string_view path) {
  const std::string name = Utf8(NativePath(path).filename());
  // Unlike fs::path::extension, this gives ".env" for a file named ".env".
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

std::string ToSlash(std::string_view path) { return GenericUtf8(NativePath(path)); }

}  // namespace loom::os
