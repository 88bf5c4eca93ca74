// Command lines and tool inputs come from the agents' models. The input is a command line, or,
// when it begins with "{", a shell tool's JSON input. Each classifier must finish on any of them,
// and never report an empty path as a write target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/tools/basic/dangerous_commands.h"
#include "corvane/tools/screen/screen.h"
#include "corvane/tools/screen/shell_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace loom::corvane::tools;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string command =
      input.starts_with('{') ? ShellCommandOfToolInput(input) : std::string(input);
  (void)FindDangerousCommand(command);
  (void)FindCmdStructuralBypass(command);
  (void)ParseShellCommands(command);
  (void)OutboundReadTargets(command);
  (void)ShellUncoveredPathForms(command);
  for (const std::string& target : OutboundWriteTargets(command)) {
    if (target.empty()) std::abort();
  }
  for (const std::string_view tool : {"Write", "Edit", "MultiEdit", "NotebookEdit", "Bash"}) {
    (void)WriteTargetsOf(tool, input);
  }
  return 0;
}
