// What this process inherited: its variables, its directories and the programs it can start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::os {

// The variable's value, or nothing when it is unset.
std::optional<std::string> LookupEnv(std::string_view name);

// The variable's value, or `fallback` when it is unset or empty.
std::string GetEnv(std::string_view name, std::string_view fallback = "");

Result<std::string> WorkingDirectory();
Result<std::string> HomeDirectory();
std::string TempDirectory();
Result<std::string> HostName();
// This process's id.
int ProcessId();
// The absolute path of the running program.
Result<std::string> ExecutablePath();

// The absolute path of a program. A bare name is searched in the absolute directories of PATH;
// a name with a directory part is only checked. A missing program is ErrorKind::kNotFound.
Result<std::string> FindExecutable(std::string_view program);

}  // namespace loom::os
