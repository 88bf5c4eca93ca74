/*
 * Answers questions about the process from POSIX calls, the environment and Linux's /proc.
 * HomeDirectory, TempDirectory and the PATH search read through GetEnv, so a variable set to
 * nothing counts as unset. FindExecutable gives a detailed error for a name with a slash, but
 * tries PATH entries quietly.
 */
#include "base/os/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

Result<void> CheckExecutable(const std::string& path) {
  const FileInfo info = TRY(Stat(path));
  // A directory that may be searched passes access with X_OK too, so it is ruled out first.
  if (info.is_directory()) return SystemError("exec", path, std::errc::is_a_directory);
  if (access(path.c_str(), X_OK) != 0) return LastSystemError("exec", path);
  return {};
}

// The same without the reason why not, which a search that goes on to the next folder would only
// build and drop.
bool IsExecutable(const std::string& path) {
  struct stat info{};
  // c_str() would end at an inner NUL, and a shorter path than the one given would be checked.
  return !path.contains('\0') && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

Result<std::string> HomeDirectory() {
  std::string home = GetEnv("HOME");
  if (home.empty()) return Errorf("$HOME is not defined");
  return home;
}

Result<std::string> ExecutablePath() {
  constexpr auto kLink = "/proc/self/exe";
  std::array<char, PATH_MAX> path{};
  const ssize_t size = readlink(kLink, path.data(), path.size());
  if (size < 0) return LastSystemError("readlink", kLink);
  // readlink writes no closing NUL, so the length has to come from its result.
  return std::string(path.data(), static_cast<size_t>(size));
}

std::string TempDirectory() { return GetEnv("TMPDIR", "/tmp"); }

Result<std::string> HostName() {
  std::array<char, 256> name{};
  // The last byte is held back and stays zero, so the name is terminated even where the system
  // cuts it.
  if (gethostname(name.data(), name.size() - 1) != 0) return LastSystemError("gethostname", "");
  return std::string(name.data());
}

int ProcessId() { return getpid(); }

Result<std::string> FindExecutable(std::string_view program) {
  if (program.contains('/')) {
    TRY(CheckExecutable(std::string(program)), "exec: {}", Quote(program));
    return AbsolutePath(program);
  }
  const std::string search_path = GetEnv("PATH");
  for (const auto& directory : Split(search_path, ":")) {
    std::string candidate = JoinPath(directory, program);
    // A relative entry would make the result depend on the working directory, so it is passed
    // over.
    if (IsAbsolutePath(directory) && IsExecutable(candidate)) return candidate;
  }
  return Error(ErrorKind::kNotFound,
               fmt::format("exec: {}: executable file not found in $PATH", Quote(program)));
}

}  // namespace loom::os
