#include "base/os/shell.h"

namespace loom::os {

Command ShellCommand(std::string line) {
  // Read from a file, since every user of the host may read a command line.
  return {.program = "/bin/sh", .script = std::move(line)};
}

}  // namespace loom::os
