#pragma once

#include <functional>
#include <string_view>

#include "base/core/result.h"
#include "base/os/folder.h"

namespace loom::corvane::tools {

// Holds the folder that `relative` names below `folder`, making what is missing, one element at a
// time. `check` sees each folder reached before anything is made in it and may refuse it, so that
// a link swapped in on the way, even one that stays below `folder`, leads the making no further.
Result<os::Folder> MakeFolderChecked(const os::Folder& folder, std::string_view relative,
                                     const std::function<Result<void>(const os::Folder&)>& check);

}  // namespace loom::corvane::tools
