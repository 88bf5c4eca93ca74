/*
 * Answers questions about the process through the wide Windows calls and converts at the edges, so
 * that callers handle narrow strings only. A program search runs from FindExecutable through
 * FirstFile to Candidates. The order of PATH counts before that of the extensions, as each
 * directory is tried with all candidates before the next.
 */
#include "base/os/environment.h"

#include <array>
#include <cstdlib>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "base/os/system_error.h"
#include "base/os/wide_windows.h"

namespace loom::os {
namespace {

// A bare name may leave out its extension, which PATHEXT lists (".COM;.EXE;.BAT;.CMD").
std::vector<std::string> Candidates(const std::string& path) {
  std::vector<std::string> candidates = {path};
  // With the default list, "tool" is tried as "tool", "tool.com", "tool.exe" and so on, while
  // "tool.exe" is tried only as it stands.
  if (!Extension(path).empty()) return candidates;
  for (const auto& extension : Split(GetEnv("PATHEXT", ".COM;.EXE;.BAT;.CMD"), ";")) {
    if (!extension.empty()) candidates.push_back(path + ToLower(extension));
  }
  return candidates;
}

std::optional<std::string> FirstFile(const std::string& path) {
  for (std::string& candidate : Candidates(path)) {
    if (IsFile(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

}  // namespace

// The wide form, since the narrow one would be in the system's code page.
std::optional<std::string> LookupEnv(std::string_view name) {
  const wchar_t* value = _wgetenv(Widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Narrow(value);
}

Result<std::string> HomeDirectory() {
  std::string home = GetEnv("USERPROFILE");
  if (home.empty()) return Errorf("%USERPROFILE% is not defined");
  return home;
}

Result<std::string> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return LastWindowsError("GetModuleFileName", "");
    // A size equal to the buffer's means that the path was cut. The buffer then doubles, from 260
    // to 520 and on, until the path fits with its NUL.
    if (size < path.size()) return Narrow({path.data(), size});
    path.resize(path.size() * 2);
  }
}

std::string TempDirectory() {
  std::array<wchar_t, MAX_PATH + 2> path{};
  const DWORD size = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  return size == 0 ? std::string(".") : CleanPath(Narrow({path.data(), size}));
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

Result<std::string> HostName() {
  std::array<wchar_t, 256> name{};
  // Goes in as the room in the buffer and comes back as the length without the NUL.
  DWORD size = name.size();
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
    return LastWindowsError("GetComputerName", "");
  }
  return Narrow({name.data(), size});
}

Result<std::string> FindExecutable(std::string_view program) {
  const std::string name(program);
  // Either separator makes the name a path, which is looked for where it points and not in PATH.
  if (name.find_first_of("/\\") != std::string::npos) {
    const auto found = FirstFile(name);
    if (!found) return SystemError("exec", name, std::errc::no_such_file_or_directory);
    return AbsolutePath(*found);
  }
  for (const auto& directory : Split(GetEnv("PATH"), ";")) {
    if (!IsAbsolutePath(directory)) continue;
    if (auto found = FirstFile(JoinPath(directory, name))) return std::move(*found);
  }
  return Error(ErrorKind::kNotFound,
               fmt::format("exec: {}: executable file not found in %PATH%", Quote(program)));
}

}  // namespace loom::os
