#include "base/os/temp_folder.h"

#include <stdlib.h>

#include "base/os/environment.h"
#include "base/os/path.h"
#include "base/os/system_error.h"

namespace loom::os {

Result<TempFolder> TempFolder::Make(std::string_view prefix) {
  std::string pattern = JoinPath(TempDirectory(), fmt::format("{}XXXXXX", prefix));
  TRY(CheckNoNul("mkdtemp", pattern));
  // Made for its user alone, whatever the mask.
  if (mkdtemp(pattern.data()) == nullptr) return LastSystemError("mkdtemp", pattern);
  return TempFolder(std::move(pattern));
}

}  // namespace loom::os
