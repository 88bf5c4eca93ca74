/*
 * Draws random names until a directory can be made under one of them.
 */
#include "base/os/temp_folder.h"

#include <random>

#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/path.h"

namespace loom::os {

Result<TempFolder> TempFolder::Make(std::string_view prefix) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::string path =
        JoinPath(TempDirectory(), fmt::format("{}{:08x}{:08x}", prefix, random(), random()));
    const Result<void> made = MakeDirectory(path, kPrivateDirectoryMode);
    if (made) return TempFolder(path);
    // Only a name already taken is worth another draw; attempt starts at 0, so the tenth such
    // failure is returned.
    if (!made.error().Is(ErrorKind::kAlreadyExists) || attempt == 9) return made.error();
  }
}

}  // namespace loom::os
