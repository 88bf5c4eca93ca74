/*
 * Turns command lines and tool calls into lists of touched paths. ParseShellCommands gives the
 * simple commands, RolesOf divides the operands of each into written and read by what its program
 * does, and the redirections are put in front of them. WritablePath or ClassifyRead then drops the
 * words that do not matter, and AddOnce gathers the rest. Programs of unknown use get no roles;
 * ShellUncoveredPathForms looks at their operands instead. WriteTargetsOf sits on top: a shell
 * tool's command takes the route for writes, a file tool's path comes straight from its JSON.
 */
#include "corvane/tools/screen/screen.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/json/json.h"
#include "corvane/tools/screen/path_forms.h"
#include "corvane/tools/screen/shell_command.h"

namespace loom::corvane::tools {
namespace {

using Words = std::vector<std::string>;

// Both tables hold names as WriteTargetsOf folds them, in lower case and without " -._"; an entry
// such as "str_replace" would never match.
constexpr std::string_view kFileWritingTools[] = {"edit",
                                                  "patch",
                                                  "write",
                                                  "editfile",
                                                  "movefile",
                                                  "savefile",
                                                  "multiedit",
                                                  "writefile",
                                                  "applypatch",
                                                  "createfile",
                                                  "deletefile",
                                                  "insertedit",
                                                  "removefile",
                                                  "renamefile",
                                                  "strreplace",
                                                  "notebookedit",
                                                  "searchreplace",
                                                  "strreplaceeditor",
                                                  "writefilecontent"};
constexpr std::string_view kShellTools[] = {
    "run",     "bash",     "shell",      "cmdexec",        "command",
    "execute", "terminal", "runcommand", "executecommand", "runterminalcommand"};

// Compares the exact text, so "a" and "./a" both stay.
void AddOnce(Words& list, const std::string& text) {
  if (std::ranges::find(list, text) == list.end()) list.push_back(text);
}

Words Concatenated(Words first, const Words& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Each operand with the key counts, so "of=a of=b" gives both. A bare "of=" gives an empty text,
// which WritablePath and ClassifyRead drop later.
Words ValuesOf(std::string_view key, const Words& operands) {
  Words values;
  for (const std::string& operand : operands) {
    if (operand.starts_with(key)) values.push_back(operand.substr(key.size()));
  }
  return values;
}

struct OperandRoles {
  Words written;
  Words read;
};

// `written` has to point into `operands`. When it is their end, no output was found, and the
// operands are not reported as read either.
OperandRoles WritingOnly(Words::const_iterator written, const Words& operands) {
  if (written == operands.end()) return {};
  return {.written = {*written},
          .read = Concatenated({operands.begin(), written}, {written + 1, operands.end()})};
}

OperandRoles RolesOf(OperandUse use, const Words& operands) {
  // kWritesLast steps back from the end, which needs at least one operand.
  if (operands.empty()) return {};
  switch (use) {
    case OperandUse::kReadsAll:
      return {.read = operands};
    case OperandUse::kWritesAll:
      return {.written = operands};
    case OperandUse::kWritesLast:
      return WritingOnly(operands.end() - 1, operands);
    case OperandUse::kWritesArchive:
      // In "tar czf out.tgz src" the letters "czf" hold neither "/" nor ".", so "out.tgz" is the
      // archive. "czf" lands among the read words, where ClassifyRead drops it as a relative name.
      return WritingOnly(
          std::ranges::find_if(
              operands, [](const std::string& word) { return ContainsAny(word, {"/", "."}); }),
          operands);
    case OperandUse::kKeyed:
      return {.written = ValuesOf("of=", operands), .read = ValuesOf("if=", operands)};
    // Redirections of such commands are still reported, since the callers add those apart from the
    // roles.
    case OperandUse::kUnknown:
    case OperandUse::kNoPaths:
      break;
  }
  return {};
}

// The first of `keys` that holds a text that is not blank, trimmed.
std::string FirstText(std::string_view input, std::initializer_list<std::string_view> keys) {
  const Json object = Json::ParseOrNull(input);
  for (const std::string_view key : keys) {
    // A blank value does not end the search: with {"command": " ", "cmd": "touch c"} the result is
    // "touch c".
    if (std::string text = Trim(object[key].String()); !text.empty()) return text;
  }
  return {};
}

}  // namespace

Words OutboundWriteTargets(std::string_view command) {
  Words targets;
  for (ShellCommand& simple : ParseShellCommands(command)) {
    // Parse does not take "<<EOF" for a redirection and leaves it among the operands. It has to go
    // before the roles are given out, or "cp a b <<EOF" would report "<<EOF" as the written file
    // instead of "b".
    std::erase_if(simple.operands,
                  [](const std::string& word) { return ContainsAny(word, {"<", ">"}); });
    for (const auto& word :
         Concatenated(simple.redirected_to, RolesOf(simple.use, simple.operands).written)) {
      if (const auto path = WritablePath(word)) AddOnce(targets, *path);
    }
  }
  return targets;
}

ReadTargets OutboundReadTargets(std::string_view command) {
  ReadTargets reads;
  for (const ShellCommand& simple : ParseShellCommands(command)) {
    for (const auto& word :
         Concatenated(simple.redirected_from, RolesOf(simple.use, simple.operands).read)) {
      if (const auto form = ClassifyRead(word))
        AddOnce(form->dynamic ? reads.unresolvable : reads.targets, form->path);
    }
  }
  return reads;
}

Words ShellUncoveredPathForms(std::string_view command) {
  Words forms;
  for (const ShellCommand& simple : ParseShellCommands(command)) {
    // Redirections are left to the two functions above, so "make -C /src > /log" gives just
    // "/src".
    if (simple.use != OperandUse::kUnknown) continue;
    for (const std::string& word : simple.operands) {
      const auto form = ClassifyRead(word);
      for (const auto& path :
           form && !form->dynamic ? Words{form->path} : EmbeddedAbsolutePaths(word))
        AddOnce(forms, path);
    }
  }
  return forms;
}

std::string ShellCommandOfToolInput(std::string_view input) {
  return FirstText(input, {"command", "cmd"});
}

Words WriteTargetsOf(std::string_view tool_name, std::string_view input) {
  std::string name = ToLower(tool_name);
  std::erase_if(name, [](char c) { return std::string_view(" -._").contains(c); });
  if (IsOneOf(name, kShellTools)) return OutboundWriteTargets(ShellCommandOfToolInput(input));
  if (!IsOneOf(name, kFileWritingTools)) return {};
  // The order of the keys decides when several hold text. The value is not a shell word and skips
  // WritablePath, so a "~" in it stays and a device is reported too.
  const std::string path = FirstText(
      input, {"file_path", "path", "notebook_path", "target_file", "abs_path", "filename", "file"});
  return path.empty() ? Words() : Words{path};
}

}  // namespace loom::corvane::tools
