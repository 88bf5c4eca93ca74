/*
 * Removes the folder, ignoring failure; a moved-from object's empty path is skipped.
 */
#include "base/os/temp_folder.h"

#include "base/os/directory.h"

namespace loom::os {

TempFolder::~TempFolder() {
  if (!path_.empty()) std::ignore = RemoveAll(path_);
}

}  // namespace loom::os
