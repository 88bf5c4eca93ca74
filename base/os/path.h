// File paths as text. Apart from AbsolutePath these functions are purely lexical: they never touch
// the file system, so they say nothing about symbolic links. See path_guard.h for outside input.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::os {

// The shortest equivalent path: no repeated or trailing separator, no "." element, and every ".."
// applied to the element before it. The empty path gives ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements and cleans the result; empty when all of them are. An absolute
// element does not restart the path: "/srv" and "/etc" give "/srv/etc".
std::string JoinPath(std::initializer_list<std::string_view> elements);

template <typename... Rest>
std::string JoinPath(std::string_view first, std::string_view second, const Rest&... rest) {
  return JoinPath({first, second, rest...});
}

bool IsAbsolutePath(std::string_view path);

// The cleaned path, taken from the working directory when it is relative.
Result<std::string> AbsolutePath(std::string_view path);

// The path that leads from `base` to `target` ("." when they are the same). Fails when only one of
// them is absolute.
Result<std::string> RelativePath(std::string_view base, std::string_view target);

// The last element, ignoring trailing separators: "b" for "/a/b/", "/" for "/", "." for "".
std::string BaseName(std::string_view path);

// Everything before the last separator, cleaned: "/a" for "/a/b", "." for "b".
std::string DirName(std::string_view path);

// The last element from its last dot on (".gz" for "a.tar.gz"), or empty. Letter case is kept.
std::string Extension(std::string_view path);

// The path with the host's separators written as "/".
std::string ToSlash(std::string_view path);

}  // namespace loom::os
