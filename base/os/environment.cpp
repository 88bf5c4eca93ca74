/*
 * Holds what needs no platform code of its own: a variable's value with a default, built on
 * LookupEnv, and the current directory, whose failure comes back as a Result.
 */
#include "base/os/environment.h"

#include <filesystem>

#include "base/os/native_path.h"
#include "base/os/system_error.h"

namespace loom::os {

std::string GetEnv(std::string_view name, std::string_view fallback) {
  std::string value = LookupEnv(name).value_or("");
  return value.empty() ? std::string(fallback) : value;
}

Result<std::string> WorkingDirectory() {
  std::error_code error;
  const auto directory = std::filesystem::current_path(error);
  if (error) return SystemError("getcwd", "", error);
  return Utf8(directory);
}

}  // namespace loom::os
