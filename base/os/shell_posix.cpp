#include "base/os/shell.h"

namespace loom::os {

Command ShellCommand(std::string line) {
  return {.program = "/bin/sh", .args = {"-c", std::move(line)}};
}

}  // namespace loom::os
