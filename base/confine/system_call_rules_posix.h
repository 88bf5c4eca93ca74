// What a confined child may not ask of the kernel. For *_posix.cpp files only.
#pragma once

#include <linux/filter.h>

#include <optional>
#include <vector>

#include "base/core/result.h"

namespace loom::confine {

// The machines whose calls the rules know, each with the 32-bit calls that it runs too: x86_64
// with its x32 and i386 calls, aarch64 with its Arm ones.
enum class Machine { kX86_64, kAarch64 };

// The machine that this program was built for, where the rules know it.
std::optional<Machine> HostMachine();

// The rules for a child on `machine`, as SystemCallRulesOnce gives them for this one's.
Result<std::vector<sock_filter>> SystemCallRules(Machine machine);

// The rules of the system calls that a confined child may make, as the launcher loads them
// (--seccomp), in a file of this process's own made once, as the launch helper is; none where
// the rules know no calls of this program's machine.
Result<std::optional<int>> SystemCallRulesOnce();

}  // namespace loom::confine
