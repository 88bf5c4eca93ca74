#pragma once

#include <string_view>

#include "base/core/result.h"

// Copying for publication: a symbolic link is never followed, since it could lead anywhere.
namespace loom::corvane::deploy {

// Creates `target` and leaves out the links.
Result<void> CopyDir(std::string_view source, std::string_view target);

// Keeps the permission bits, and refuses a link. The directory of `target` must exist.
Result<void> CopyRegularFile(std::string_view source, std::string_view target);

}  // namespace loom::corvane::deploy
