// Finds the paths that a shell command or a coding agent's tool call would touch, without running
// it. This is a screen, not a sandbox: it would rather miss than misjudge, so globs, variables,
// "cd" and unlisted programs pass. Lists hold each path once, as written, in order of discovery.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loom::corvane::tools {

std::vector<std::string> OutboundWriteTargets(std::string_view command);

struct ReadTargets {
  std::vector<std::string> targets;       // Absolute or climbing paths.
  std::vector<std::string> unresolvable;  // Forms that only the shell can evaluate.
};

ReadTargets OutboundReadTargets(std::string_view command);

// The paths given to programs whose use of them is unknown.
std::vector<std::string> ShellUncoveredPathForms(std::string_view command);

// The command line in a shell tool's JSON input; empty when there is none.
std::string ShellCommandOfToolInput(std::string_view input);

// What one tool call of the coding agent writes.
std::vector<std::string> WriteTargetsOf(std::string_view tool_name, std::string_view input);

}  // namespace loom::corvane::tools
