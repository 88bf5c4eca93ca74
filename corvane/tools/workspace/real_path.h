#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"

namespace loom::corvane::tools {

// Absolute, and with every link followed.
inline Result<std::string> RealPath(std::string_view path) {
  return os::ResolveReal(TRY(os::AbsolutePath(path)));
}

// For a root: nothing real lies within a form that could not be resolved, so that fails closed.
inline std::string RealOrSame(std::string_view path) {
  return RealPath(path).value_or(os::CleanPath(path));
}

}  // namespace loom::corvane::tools
