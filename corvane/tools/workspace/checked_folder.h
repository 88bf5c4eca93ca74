#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/core/result.h"
#include "base/os/folder.h"

namespace loom::corvane::tools {

// Sees what an open found, by its descriptor_path, and may refuse it.
using OpenedCheck = std::function<Result<void>(std::string_view descriptor_path)>;

// Holds the folder that `relative` names below `folder`, making what is missing, one element at a
// time. `check` sees each folder reached before anything is made in it, so that a link swapped in
// on the way, even one that stays below `folder`, leads the making no further.
Result<os::Folder> MakeFolderChecked(const os::Folder& folder, std::string_view relative,
                                     const OpenedCheck& check);

// Refuses what an open found, by its descriptor_path, unless it is a regular file: a program of the
// project may leave a pipe, a device or a directory where a file belongs. `path` names it.
Result<void> RefuseNoFile(std::string_view opened, std::string_view path);

// What a write of `bytes` into the file at `relative` below `folder` adds to the folder: its bytes
// in whole blocks but for those that the file it replaces takes, and the file and the folders on
// the way where they are missing, each folder with a block.
struct Growth {
  uint64_t bytes = 0;
  uint64_t entries = 0;
};
Growth GrowthOfWrite(const os::Folder& folder, std::string_view relative, uint64_t bytes);

// Creates the file `name` in `folder` or replaces its contents with `data`, once `check` has seen
// the file opened, which a link that stays below `folder` may have led elsewhere in it. `folder`
// itself must have been checked: a missing file is made there, never where a link leads. What is
// there and is no regular file is refused, and nothing is written into it.
Result<void> WriteChecked(const os::Folder& folder, std::string_view name, std::string_view data,
                          const OpenedCheck& check);

}  // namespace loom::corvane::tools
