// What one word of a command line says about paths, judged without running the shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loom::corvane::tools {

// Absolute on any system: it begins with a separator or a drive.
bool IsAbsoluteLikePath(std::string_view path);

// The path that writing to `word` would change, with a home prefix expanded. Nothing for a device,
// or for a form that only the shell can evaluate.
std::optional<std::string> WritablePath(std::string_view word);

struct ReadForm {
  std::string path;
  bool dynamic = false;  // It holds a glob, a variable or a substitution.
};

// Nothing for a device, or for a relative name that does not climb.
std::optional<ReadForm> ClassifyRead(std::string_view word);

// The absolute paths inside a word, such as the script of "sh -c".
std::vector<std::string> EmbeddedAbsolutePaths(std::string_view word);

// Whether the path lies in the system files that any command may read.
bool WithinShellReadOnlyRoot(std::string_view path);

}  // namespace loom::corvane::tools
