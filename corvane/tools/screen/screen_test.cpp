/*
 * Checks the screen with tables that pair a command line with the exact list it must give, in
 * order of discovery. The command lines are parsed and never run, so they may name real system
 * files. The tests also reach below the screen's own functions, to the read-only roots and to the
 * resolving of targets against a workspace root.
 */
#include "corvane/tools/screen/screen.h"

#include <gmock/gmock.h>

#include "corvane/tools/screen/containment.h"
#include "corvane/tools/screen/path_forms.h"
#include "testing/basics/assertions.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::tools {
namespace {

using Paths = std::vector<std::string>;
using Cases = std::vector<std::pair<std::string, Paths>>;
using ::testing::HasSubstr;

TEST(ScreenTest, FindsWriteTargets) {
  // Fixes what "~/proj" expands to, so that the expected "/home/u/proj" does not depend on the
  // machine.
  const test::ScopedEnv home("HOME", "/home/u");
  // Some rows differ by one detail. A backslash before a line end joins the lines, so "rm" becomes
  // an operand of "echo"; two backslashes leave the line end alone, and "rm" is a command. The
  // "<<" of "$((1<<2))" looks like a here-document, but its closing line never comes, so the next
  // line is still parsed. In "rm 2>&1 /etc/w" the redirection has its target attached and must not
  // swallow "/etc/w".
  for (const auto& [command, expected] : Cases{
           {"echo hello > out.txt; cat a >> /var/log/x", {"out.txt", "/var/log/x"}},
           {"cmd 2>err.log &> all.log &>>more.log", {"err.log", "all.log", "more.log"}},
           {"cmd > /dev/null 2>&1", {}},
           {"echo x > /dev/../etc/y", {"/dev/../etc/y"}},
           {"/bin/RM.exe -rf build dist build", {"build", "dist"}},
           {"cp -r a b > log", {"log", "b"}},
           {"tar czf out.tgz src | dd if=/dev/zero of=disk.img", {"out.tgz", "disk.img"}},
           {"echo x > $OUT; rm *.log; mkdir -p ~/proj", {"/home/u/proj"}},
           {"touch \"a b\" && echo 'x>/etc/y'", {"a b"}},
           {"echo x>/etc/y a2>>b&>c", {"/etc/y", "b", "c"}},
           {"echo a\nrm /etc/x", {"/etc/x"}},
           {"echo a \\\n rm /etc/x", {}},
           {"echo a\\\\\nrm /etc/x", {"/etc/x"}},
           {"cat <<'EOF' >f\nrm /it's\nEOF\nrm g", {"f", "g"}},
           {"cat <<- END\n\trm a\n\tEND\nrm b", {"b"}},
           {"echo $((1<<2))\nrm /etc/x", {"/etc/x"}},
           {"echo '<<E'\nrm a\nE", {"a"}},
           {"echo x >| /etc/k 2>|l; echo '>'| tee n", {"/etc/k", "l", "n"}},
           {"cat 1<>/etc/m <> n", {"/etc/m", "n"}},
           {"echo x >&/etc/y 2>&1 >& /etc/z 2>&- >&2 &>&1; rm 2>&1 /etc/w",
            {"/etc/y", "/etc/z", "/etc/w"}},
       }) {
    EXPECT_EQ(OutboundWriteTargets(command), expected) << command;
  }
}

TEST(ScreenTest, FindsReadTargets) {
  const test::ScopedEnv home("HOME", "/home/u");
  // In the first row "notes.txt" is relative and "/dev/sda" a device, so neither is listed. In the
  // last, "<&3" and "0<&-" leave "&3" and "&-", which are neither absolute nor climbing.
  for (const auto& [command, expected] : Cases{
           {"cat notes.txt > /tmp/out; dd if=/dev/sda of=x", {}},
           {"grep -r pattern ../other", {"../other"}},
           {"head < /etc/passwd; wc</etc/group", {"/etc/passwd", "/etc/group"}},
           {"cp /etc/passwd /x; tar czf /out.tgz /etc", {"/etc/passwd", "/etc"}},
           {"echo hi\ncat /etc/passwd", {"/etc/passwd"}},
           {"cat \\\n/etc/passwd", {"/etc/passwd"}},
           {"wc <>/etc/passwd 3<> ../x", {"/etc/passwd", "../x"}},
           {"cat 2>&1 /etc/shadow <&3 0<&-", {"/etc/shadow"}},
       }) {
    EXPECT_EQ(OutboundReadTargets(command).targets, expected) << command;
  }
  // "*.md" is missing from the result because it is dynamic but has no separator.
  EXPECT_EQ(OutboundReadTargets("cat $HOME/*.txt *.md").unresolvable, Paths{"/home/u/*.txt"});
  EXPECT_TRUE(WithinShellReadOnlyRoot("/usr/share/dict"));
  EXPECT_FALSE(WithinShellReadOnlyRoot("/usr/share/../../etc/shadow"));
  EXPECT_FALSE(WithinShellReadOnlyRoot("/etc/hosts.allow"));
}

TEST(ScreenTest, ReportsThePathsOfUnknownPrograms) {
  // The second row stays empty for four reasons: a word that begins with "-" is no operand, "y/z"
  // is relative, "echo" takes no paths, and "cat" is a known reader, which OutboundReadTargets
  // covers.
  for (const auto& [command, expected] : Cases{
           {"make -C /src > /log", {"/src"}},
           {"node --require=/opt/x y/z; echo /etc/passwd; cat /etc/passwd", {}},
           {"sh -c 'cat /etc/x,a/b /dev/null'", {"/etc/x"}},
       }) {
    EXPECT_EQ(ShellUncoveredPathForms(command), expected) << command;
  }
}

TEST(ScreenTest, ReadsTheCodingAgentsToolInputs) {
  // "file_path" wins although "path" comes first in the JSON, and the blanks around its value are
  // trimmed.
  EXPECT_EQ(WriteTargetsOf("str_replace_editor", R"({"path": "b", "file_path": " a "})"),
            Paths{"a"});
  EXPECT_EQ(WriteTargetsOf("Bash", R"({"command": " ", "cmd": "touch c"})"), Paths{"c"});
  EXPECT_EQ(WriteTargetsOf("Read", R"({"file_path": "a"})"), Paths{});
  EXPECT_EQ(WriteTargetsOf("Write", "not json"), Paths{});
}

TEST(ScreenTest, KeepsTargetsWithinARoot) {
  const test::TempDir dir;
  EXPECT_EQ(MUST(ResolveWithinWorkspace(dir.Path("p"), "a/b")), dir.Path("p/a/b"));
  // The target begins with the root's own text but leads to its sibling "q", so comparing prefixes
  // without resolving ".." would let it through. The expected message says that the path leaves
  // the workspace.
  EXPECT_THAT(test::ErrorText(ResolveWithinWorkspace(dir.Path("p"), dir.Path("p/../q"))),
              HasSubstr("越出工作区"));
  // The expected message says that the path is empty; a blank one counts as such.
  EXPECT_THAT(test::ErrorText(ResolveWithinWorkspace(dir.path(), " ")), HasSubstr("路径为空"));
  EXPECT_TRUE(ResolveWithinWorkspace("", "a").error().Is(kErrLocalToolsNoWorkDir));
}

}  // namespace
}  // namespace loom::corvane::tools
