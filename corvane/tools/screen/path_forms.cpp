/*
 * Judges single words by their text. Writing and reading prepare a word alike: quotes come off its
 * ends and a home prefix is expanded, and "$" is looked for after that, so "$HOME/a" is a plain
 * path while "$OUT" is not. They part over forms that need the shell: WritablePath drops them,
 * ClassifyRead can keep them marked as dynamic. EmbeddedAbsolutePaths scans the word as it stands,
 * which suits a word that holds a whole script. Nothing is kept between calls, but results depend
 * on the home directory of the moment.
 */
#include "corvane/tools/screen/path_forms.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/os/environment.h"
#include "base/os/path.h"

namespace loom::corvane::tools {
namespace {

constexpr std::string_view kQuotes = "'\"";
constexpr std::string_view kShellSyntax = "*?[]{}$`";
// These bind a following separator to the word before it, as do ASCII letters and digits.
constexpr std::string_view kGlue = "%+-.@_~";
// An embedded path ends before the first of these. No separator, letter or digit is among them, so
// a form that has begun holds at least one character.
constexpr std::string_view kFormBreaks = "\t\n\r \"$&'()*,;<>?[]`{|}";

// Written in lower case and without a trailing slash, since WithinShellReadOnlyRoot compares them
// with a lower-cased, cleaned path.
constexpr std::string_view kReadOnlySystemRoots[] = {"/bin",
                                                     "/sbin",
                                                     "/usr/bin",
                                                     "/usr/sbin",
                                                     "/usr/local/bin",
                                                     "/usr/local/sbin",
                                                     "/lib",
                                                     "/lib64",
                                                     "/usr/lib",
                                                     "/usr/local/lib",
                                                     "/usr/share",
                                                     "/usr/local/share",
                                                     "/etc/ssl",
                                                     "/etc/pki",
                                                     "/etc/ca-certificates",
                                                     "/etc/alternatives",
                                                     "/etc/localtime",
                                                     "/etc/timezone",
                                                     "/etc/hosts",
                                                     "/etc/resolv.conf",
                                                     "/etc/nsswitch.conf",
                                                     "/etc/protocols",
                                                     "/etc/services",
                                                     "/etc/mime.types",
                                                     "/etc/host.conf",
                                                     "/etc/gai.conf"};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasAnyOf(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// No separator is asked for, so "c:x" counts as well; StartsForm adds that demand itself.
bool StartsWithDrive(std::string_view path) {
  return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

std::string CleanWithSlashes(std::string_view path) {
  return os::ToSlash(os::CleanPath(ReplaceAll(path, "\\", "/")));
}

// A prefix must be followed by nothing or by a separator: with "/home/u" as home, "$HOME/a"
// becomes "/home/u/a", while "~bob/a" and "$HOMEDIR" stay as they are. Without a known home
// directory the word is given back unchanged.
std::string ExpandHomePrefix(const std::string& word) {
  const std::string home = os::HomeDirectory().value_or("");
  if (home.empty()) return word;
  for (const std::string_view prefix : {"~", "$HOME", "${HOME}"}) {
    if (!word.starts_with(prefix)) continue;
    const std::string rest = word.substr(prefix.size());
    if (rest.empty()) return home;
    if (rest[0] == '/' || (rest[0] == '\\' && prefix != "~"))
      return os::JoinPath(home, rest.substr(1));
  }
  return word;
}

// Judged on the cleaned path, or "/dev/../etc/passwd" would pass for a device.
bool IsDevicePath(std::string_view path) {
  constexpr size_t kDriveNameSize = 2;
  const std::string clean = CleanWithSlashes(path);
  return clean.starts_with("/dev/") || clean.starts_with("/proc/") || clean.starts_with("/sys/") ||
         (IsOneOf(ToLower(os::BaseName(clean)), {"nul", "con", "prn", "aux"}) &&
          os::DirName(clean).size() <= kDriveNameSize);
}

// Looks at the text as written, so "a/../b" counts although it ends up inside, and "..x" does not.
bool MayLeaveDirectory(std::string_view path) {
  return IsAbsoluteLikePath(path) || path == ".." || path.starts_with("../") ||
         path.starts_with("..\\") || ContainsAny(path, {"/../", "\\..\\"});
}

// The separator in "y/z" follows a letter and so lies inside a relative name, while the first one
// in "--require=/opt/x" follows "=" and begins a form. With a drive the letter itself begins it,
// so that "c:/x" is taken whole.
bool StartsForm(std::string_view word, size_t at) {
  if (IsSeparator(word[at]))
    return at == 0 || !(IsAsciiAlnum(word[at - 1]) || kGlue.contains(word[at - 1]));
  const std::string_view rest = word.substr(at);
  return rest.size() >= 4 && StartsWithDrive(rest) && IsSeparator(rest[2]);
}

}  // namespace

bool IsAbsoluteLikePath(std::string_view path) {
  return (!path.empty() && IsSeparator(path[0])) || StartsWithDrive(path);
}

std::optional<std::string> WritablePath(std::string_view word) {
  const std::string bare = Trim(word, kQuotes);
  // Globs are looked for before the expansion, so that characters of the home directory's own name
  // do not count. A leading "(" can come from ">(cmd)", and a leading "&" from ">&1", which
  // OutputRedirection hands on as "&1".
  if (bare.empty() || HasAnyOf(bare, "*?[]{}`") || bare.starts_with('(') || bare.starts_with('&'))
    return std::nullopt;
  std::string path = ExpandHomePrefix(bare);
  if (path.contains('$') || IsDevicePath(path)) return std::nullopt;
  return path;
}

std::optional<ReadForm> ClassifyRead(std::string_view word) {
  const std::string path = ExpandHomePrefix(Trim(word, kQuotes));
  const bool dynamic = HasAnyOf(path, kShellSyntax) || path.starts_with('(');
  const bool matters =
      dynamic ? MayLeaveDirectory(path) || HasAnyOf(path, "/\\") || path.starts_with('~')
              : MayLeaveDirectory(path) && !IsDevicePath(path);
  return matters ? std::optional(ReadForm{path, dynamic}) : std::nullopt;
}

std::vector<std::string> EmbeddedAbsolutePaths(std::string_view word) {
  std::vector<std::string> paths;
  for (size_t at = 0; at < word.size(); ++at) {
    if (!StartsForm(word, at)) continue;
    // Without a break find_first_of gives npos, and substr cuts the oversized count down to the
    // end of the word.
    const std::string_view form = word.substr(at, word.find_first_of(kFormBreaks, at) - at);
    if (form.size() > 1 && !IsDevicePath(form)) paths.emplace_back(form);
    // Jumps to the break, which the loop's own step then passes. In "cat /etc/x,a/b" the form
    // starts at 4 and has 6 characters, so the scan goes on at 11 with "a".
    at += form.size();
  }
  return paths;
}

bool WithinShellReadOnlyRoot(std::string_view path) {
  const std::string clean = CleanWithSlashes(ToLower(Trim(path)));
  return std::ranges::any_of(kReadOnlySystemRoots, [&](std::string_view root) {
    // The root has to end where a path element ends, so "/etc/hosts.allow" does not pass for
    // "/etc/hosts".
    return clean.starts_with(root) && (clean.size() == root.size() || clean[root.size()] == '/');
  });
}

}  // namespace loom::corvane::tools
