// Keeps paths that come from outside (a model, an agent, a user) inside one directory tree.
// Stateless; the file system is touched only to read links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::os {

// Refuses the forms that bypass ordinary path rules: Windows extended-length and device paths, and
// UNC paths. They are refused on every system.
Result<void> RejectSpecialForms(std::string_view path);

// The longest path that ResolveReal resolves: the system's own limit.
inline constexpr size_t kMaxPathBytes = 4096;

// The place that a path really names: cleaned, with every symbolic link followed, also one whose
// target is missing. Elements that do not exist yet are kept. A link loop, or a path longer than
// kMaxPathBytes, is an error.
Result<std::string> ResolveReal(std::string_view path);

// The same, in one question to the system, for an absolute and clean path on whose way, as far as
// it exists, no link lies, nor at its end: that path itself. Nothing where it cannot be told so,
// for ResolveReal to find.
std::optional<std::string> RealAsGiven(std::string_view path);
// The same for the descriptor path of what this process holds open (/proc/self/fd/N), in two: the
// place that the system names for it, where no link lies on the way there.
std::optional<std::string> RealOfOpened(std::string_view path);

// The form in which two paths are compared: lower case with "/" separators on Windows, and the path
// itself elsewhere.
std::string NormalizeForCompare(std::string_view path);

// Whether `path` is `root` or lies below it. Nothing is cleaned: pass results of ResolveReal.
bool WithinRoot(std::string_view root, std::string_view path);

// The whole check in one call, for callers that need no message of their own for each step. A
// relative `name` is taken from `root`. Operate on the real path returned, never on `name`.
Result<std::string> ResolveWithin(std::string_view root, std::string_view name);

}  // namespace loom::os
