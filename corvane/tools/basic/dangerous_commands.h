#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spots command lines that would destroy data or the machine. It is a word list, not a jail. Both
// functions give the command name or the pattern that matched.

namespace loom::corvane::tools {

// Also behind chaining, wrappers such as "sudo", and control flow.
std::optional<std::string> FindDangerousCommand(std::string_view line);

// The same once the caret escapes and the parentheses of the Windows interpreter are taken out.
std::optional<std::string> FindCmdStructuralBypass(std::string_view line);

}  // namespace loom::corvane::tools
