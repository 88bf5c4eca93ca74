// Which engine of the host the host users of projects belong to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/os/file.h"

namespace loom::corvane::config {

// Holds the host users that the projects of an engine with agent.project_uid_base `base` run as
// (ProjectUsersOf), for as long as it lives (and at most as long as the process), so that no other
// engine of the host gives its projects any of them. Claims are made one at a time, under a lock of
// the folder's; a claim whose engine has ended is no longer held, and is taken over or removed.
// Move-only.
class ProjectUserClaim {
 public:
  // Claims the users in `folder`, made root's alone where it is missing, for the engine that works
  // in `holder`. Fails where another engine that runs holds any of them, naming
  // agent.project_uid_base and where that engine works; or where `folder` is not the folder of
  // the user of this process alone.
  static Result<ProjectUserClaim> Claim(std::string_view folder, int64_t base,
                                        std::string_view holder);

 private:
  explicit ProjectUserClaim(os::File held) : held_(std::move(held)) {}

  os::File held_;
};

}  // namespace loom::corvane::config
