#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loom::corvane::tools {

// What a program does with its operands.
enum class OperandUse {
  kUnknown,
  kNoPaths,
  kReadsAll,
  kWritesAll,
  kWritesLast,     // And reads the others.
  kWritesArchive,  // The first operand that looks like a file name; it reads the others.
  kKeyed,          // Reads "if=" and writes "of=".
};

// One simple command of a command line. All words are as written.
struct ShellCommand {
  OperandUse use = OperandUse::kUnknown;
  std::vector<std::string> operands;  // Without options and redirections.
  std::vector<std::string> redirected_to;
  std::vector<std::string> redirected_from;
};

std::vector<ShellCommand> ParseShellCommands(std::string_view command_line);

}  // namespace loom::corvane::tools
