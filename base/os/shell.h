#pragma once

#include <string>

#include "base/os/process.h"

namespace loom::os {

// Hands a command line to the system's own interpreter. Only for callers whose job is to run what
// they are told; everyone else passes an argument list.
Command ShellCommand(std::string line);

}  // namespace loom::os
