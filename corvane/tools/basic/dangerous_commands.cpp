#include "corvane/tools/basic/dangerous_commands.h"

#include "base/core/regex.h"
#include "base/core/text.h"

namespace loom::corvane::tools {
namespace {

constexpr std::array kBlockedNames = {
    "del",  "erase",    "rd",      "rmdir",  "remove-item", "ri",         "format", "diskpart",
    "mkfs", "shutdown", "bcdedit", "cipher", "vssadmin",    "diskshadow", "reg",    "regedit"};
// These run a command that stands among their arguments.
constexpr std::array kWrappers = {"powershell", "pwsh", "cmd",    "sh",      "bash", "zsh",
                                  "dash",       "ksh",  "sudo",   "su",      "doas", "nohup",
                                  "nice",       "env",  "setsid", "timeout", "xargs"};
constexpr std::array kControlFlow = {"for", "if", "do", "call", "else"};
// A fork bomb, and writes to a raw disk.
constexpr std::array kRawPatterns = {":(){:|:&};:", ">/dev/sd", "of=/dev/sd"};
constexpr std::array kBroadTargets = {"~", "~/", ".", "..", "*", "./", "./*", ".\\", ".\\*"};

using Tokens = std::span<const std::string>;

std::string StripTokenNoise(std::string_view token) {
  return TrimSuffix(TrimSuffix(TrimLeft(Trim(token, "\"'`"), "@"), ".exe"), ".com");
}

std::string CmdBaseName(std::string_view token) {
  const std::string path = StripTokenNoise(token);
  return path.substr(path.find_last_of("\\/") + 1);
}

bool RemovesBroadly(Tokens arguments) {
  static const Regex kDriveRoot(R"(^[a-z]:[\\/]?\*?$)");
  bool recursive = false;
  for (const std::string& argument : arguments) {
    const std::string word = StripTokenNoise(argument);
    if (word.starts_with('-') && word != "-") {
      recursive |= word.contains('r');
    } else if (recursive && (word.starts_with('/') || IsOneOf(word, kBroadTargets) ||
                             kDriveRoot.Matches(word))) {
      return true;
    }
  }
  return false;
}

// Judges the first token as a command.
std::optional<std::string> MatchCommand(Tokens tokens) {
  std::string name = CmdBaseName(tokens.front());
  const bool dangerous = IsOneOf(name, kBlockedNames) || name.starts_with("mkfs") ||
                         (IsOneOf(name, {"rm", "unlink"}) && RemovesBroadly(tokens.subspan(1)));
  return dangerous ? std::optional(std::move(name)) : std::nullopt;
}

std::optional<std::string> ScanSegment(Tokens tokens) {
  if (tokens.empty()) return std::nullopt;
  const std::string first = CmdBaseName(tokens.front());
  const bool carries_command = IsOneOf(first, kWrappers) || IsOneOf(first, kControlFlow);
  for (size_t at = 0; at < (carries_command ? tokens.size() : 1); ++at) {
    if (auto match = MatchCommand(tokens.subspan(at))) return match;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindDangerousCommand(std::string_view line) {
  static const Regex kBlank("[ \t\r\n]");
  static const Regex kSeparator("[&;|`]");
  const std::string lower = ToLower(line);
  const std::string condensed = kBlank.ReplaceAll(lower, "");
  for (const char* pattern : kRawPatterns) {
    if (condensed.contains(pattern)) return pattern;
  }
  for (const std::string& segment : Split(kSeparator.ReplaceAll(lower, "\n"), "\n")) {
    if (auto match = ScanSegment(SplitWords(segment))) return match;
  }
  return std::nullopt;
}

std::optional<std::string> FindCmdStructuralBypass(std::string_view line) {
  static const Regex kStructure(R"(\^(\^)?|[()])");
  return FindDangerousCommand(kStructure.ReplaceAll(line, R"(\1)"));
}

}  // namespace loom::corvane::tools
