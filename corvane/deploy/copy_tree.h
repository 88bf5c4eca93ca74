#pragma once

#include <string_view>

#include "base/core/result.h"

// Copying for publication: a symbolic link is never followed, since it could lead anywhere. A
// program of the project may still run and change the source meanwhile. The folder that the copy
// starts from (a single file: its own folder) is held open once it is found where its real path,
// which the caller gives, says; each file is opened below it and copied from the open file, so
// that no link swapped in, there or above, leads the copy out of that folder. So are the folders
// whose entries it reads.
namespace loom::corvane::deploy {

// Creates `target` and leaves out the links.
Result<void> CopyDir(std::string_view source, std::string_view target);

// Keeps the permission bits, and refuses a link. The directory of `target` must exist.
Result<void> CopyRegularFile(std::string_view source, std::string_view target);

}  // namespace loom::corvane::deploy
