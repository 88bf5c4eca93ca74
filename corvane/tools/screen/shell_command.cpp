/*
 * Gives each simple command its program's use, its operands and its redirections. ShellSegments
 * has already split the line, removed the quotes and made every unquoted redirection begin a word
 * of its own, so Parse can judge word by word. The first word is looked up in the tables through
 * CommandName and UseOf, and each word is tested as a redirection before it can count as an
 * operand. No word is judged as a path here; that is left to the callers.
 */
#include "corvane/tools/screen/shell_command.h"

#include <algorithm>
#include <optional>

#include "base/core/text.h"
#include "corvane/tools/screen/shell_segments.h"

namespace loom::corvane::tools {
namespace {

constexpr std::string_view kDigits = "0123456789";

// The tables hold names as CommandName gives them, in lower case and without a folder or ending.
// Operands that are no files, such as the pattern of "grep", count as read too, and ClassifyRead
// drops them later when they look like relative names.
constexpr std::string_view kReaders[] = {
    "awk",       "base64",   "bat",    "cat",     "cksum",   "cmp",   "column",  "comm",
    "cut",       "diff",     "du",     "egrep",   "expand",  "fgrep", "file",    "find",
    "fold",      "grep",     "gzip",   "head",    "hexdump", "join",  "jq",      "less",
    "ll",        "ls",       "md5sum", "nl",      "od",      "paste", "pr",      "readlink",
    "realpath",  "rev",      "rg",     "scp",     "sed",     "sftp",  "sha1sum", "sha256sum",
    "sha512sum", "sort",     "stat",   "strings", "tac",     "tail",  "tr",      "tree",
    "tsort",     "unexpand", "uniq",   "wc",      "xxd",     "xz",    "zcat",    "zgrep"};
constexpr std::string_view kWriters[] = {"rm",    "rmdir",    "unlink", "del",  "mkdir",
                                         "touch", "truncate", "tee",    "shred"};
constexpr std::string_view kCopiers[] = {"cp", "mv", "ln", "install", "rsync"};
constexpr std::string_view kArchivers[] = {"tar", "zip", "cpio"};
// Listing these keeps their operands out of ShellUncoveredPathForms, which looks at programs of
// unknown use: "echo /etc/passwd" touches no file.
constexpr std::string_view kPathlessBuiltins[] = {
    ":",     "[",      "[[",     "bg",     "cd",     "fg",     "pwd",     "set",
    "echo",  "exit",   "hash",   "jobs",   "test",   "wait",   "popd",    "true",
    "type",  "sleep",  "umask",  "alias",  "shift",  "false",  "pushd",   "times",
    "unset", "disown", "export", "printf", "return", "ulimit", "readonly"};

std::string CommandName(std::string_view word) {
  // Without a separator find_last_of gives npos, and adding 1 wraps it to 0, which keeps the whole
  // word. "/bin/RM.exe" becomes "rm.exe" here and "rm" after the endings; lowering the case first
  // lets ".EXE" match as well.
  std::string name = ToLower(word.substr(word.find_last_of("/\\") + 1));
  for (const std::string_view ending : {".exe", ".bat", ".cmd", ".com"})
    name = TrimSuffix(name, ending);
  return name;
}

OperandUse UseOf(std::string_view name) {
  if (IsOneOf(name, kReaders)) return OperandUse::kReadsAll;
  if (IsOneOf(name, kWriters)) return OperandUse::kWritesAll;
  if (IsOneOf(name, kCopiers)) return OperandUse::kWritesLast;
  if (IsOneOf(name, kArchivers)) return OperandUse::kWritesArchive;
  if (IsOneOf(name, kPathlessBuiltins)) return OperandUse::kNoPaths;
  return name == "dd" ? OperandUse::kKeyed : OperandUse::kUnknown;
}

// An empty text is no descriptor, so that ">& /etc/z" still takes its target from the next word.
bool IsDescriptor(std::string_view text) {
  return text == "-" || (!text.empty() && std::ranges::all_of(text, IsAsciiDigit));
}

// These two give what follows the operator in its word, which is empty when it stands alone. "<>"
// opens its target for reading and writing, so it is both.
std::optional<std::string> OutputRedirection(std::string_view word) {
  const std::string rest = TrimLeft(word, kDigits);
  if (rest.starts_with("<>")) return rest.substr(2);
  if (rest.starts_with("&>")) {
    const std::string target = rest.substr(2);
    if (IsDescriptor(target)) return std::nullopt;
    // Makes "&>>more.log" give the same name as "&>more.log".
    return TrimPrefix(target, ">");
  }
  if (!rest.starts_with('>')) return std::nullopt;
  const std::string target = TrimPrefix(rest.substr(1), ">");
  // ">&2" and ">&-" only point a descriptor elsewhere, which leaves no file name; ">&file" is
  // "&>file".
  if (target.starts_with('&') && !IsDescriptor(target.substr(1))) return target.substr(1);
  // For ">&1" this is "&1". Being not empty, it keeps Parse from taking the next word as the
  // target, and WritablePath later rejects it for its "&".
  return target;
}

std::optional<std::string> InputRedirection(std::string_view word) {
  const std::string rest = TrimLeft(word, kDigits);
  // "<<" begins a here-document or a here-string, which names no file to read.
  if (!rest.starts_with('<') || rest.starts_with("<<")) return std::nullopt;
  return rest.substr(rest.starts_with("<>") ? 2 : 1);
}

// Relies on a segment having at least one word, which Segment promises.
ShellCommand Parse(const Segment& words) {
  ShellCommand command{.use = UseOf(CommandName(words.front()))};
  for (size_t at = 0; at < words.size(); ++at) {
    // Moves `at` on when the target stands in the next word, so that in "> log" the word "log" is
    // not counted again as an operand. An operator at the very end keeps its empty target, which
    // the path tests drop.
    const auto target = [&](const std::string& attached) {
      return attached.empty() && at + 1 < words.size() ? words[++at] : attached;
    };
    const auto output = OutputRedirection(words[at]);
    const auto input = InputRedirection(words[at]);
    if (output || input) {
      // Called once even when both are set, as for "<>": a second call would take one more word.
      // Both hold the same text then, so either will do.
      const std::string file = target(output ? *output : *input);
      if (output) command.redirected_to.push_back(file);
      if (input) command.redirected_from.push_back(file);
    } else if (at > 0 && !words[at].starts_with('-')) {
      // An option is dropped whole, with a value joined to it as in "--require=/opt/x", but a
      // value in a word of its own, as in "-C /src", stays as an operand.
      command.operands.push_back(words[at]);
    }
  }
  return command;
}

}  // namespace

std::vector<ShellCommand> ParseShellCommands(std::string_view command_line) {
  std::vector<ShellCommand> commands;
  for (const Segment& segment : ShellSegments(command_line)) commands.push_back(Parse(segment));
  return commands;
}

}  // namespace loom::corvane::tools
