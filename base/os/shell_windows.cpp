/*
 * Builds a command that passes the line to cmd.exe with /c, which runs it and then exits.
 */
#include "base/os/shell.h"

#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/path.h"

namespace loom::os {
namespace {

std::string Interpreter() {
  if (std::string configured = GetEnv("COMSPEC"); IsFile(configured)) return configured;
  // Reached when COMSPEC does not name a file; an empty SystemRoot leads to the bare name.
  const std::string root = GetEnv("SystemRoot");
  const std::string standard = JoinPath(root, "System32", "cmd.exe");
  return !root.empty() && IsFile(standard) ? standard : "cmd.exe";
}

}  // namespace

Command ShellCommand(std::string line) {
  return {.program = Interpreter(), .args = {"/c", std::move(line)}};
}

}  // namespace loom::os
