// What a confined child may not ask of the kernel. For *_posix.cpp files only.
#pragma once

#include <linux/filter.h>

#include <optional>
#include <vector>

#include "base/core/result.h"

namespace loom::os {

// The rules themselves, as SystemCallRulesOnce gives them: empty where there are none for this
// build.
Result<std::vector<sock_filter>> SystemCallRules();

// The rules of the system calls that a confined child may make, as the launcher loads them
// (--seccomp), in a file of this process's own made once, as the launch helper is; none where
// there are no rules for this build.
Result<std::optional<int>> SystemCallRulesOnce();

}  // namespace loom::os
