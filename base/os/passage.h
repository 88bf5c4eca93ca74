// Whether another host user can pass the folders on the way to a path: what a confined child that
// runs as that user needs of every folder above what it is given, since its launcher finds each of
// those by its path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/os/owner.h"

namespace loom::os {

// A folder that a user may not search.
struct Barrier {
  std::string folder;  // its real path
  int uid = -1;
  int gid = -1;
  int mode = 0;  // permission bits
};

// The first folder from the top, on the real way to `path` and including it where it is a
// folder, that `user`, with no supplementary groups, may not search; none where every one lets
// it pass. Of a path that is not there yet, the way as far as it goes. Links on the way are
// followed, as the launcher follows them. Fails where a folder cannot be examined.
Result<std::optional<Barrier>> FirstBarrier(std::string_view path, const Owner& user);

}  // namespace loom::os
