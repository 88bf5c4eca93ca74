#include "corvane/tools/basic/dangerous_commands.h"

#include <gtest/gtest.h>

namespace loom::corvane::tools {
namespace {

TEST(DangerousCommandsTest, NamesWhatIsDangerous) {
  struct Case {
    const char* line;
    const char* plain;
    const char* unescaped = plain;
  };
  const Case cases[] = {
      {"rm -rf /", "rm"},
      {"RM -R C:\\", "rm"},
      {"sudo rm -fr ~", "rm"},
      {"rm -rf build", ""},
      {"\"@DEL\" x", "del"},
      {R"(c:\windows\format.com d:)", "format"},
      {"mkfs.ext4 /dev/sdb", "mkfs.ext4"},
      {"echo a && rd /s x", "rd"},
      {"echo del", ""},
      {"format-table", ""},
      {"powershell -c Remove-Item x", "remove-item"},
      {"dd if=x of=/dev/sda", "of=/dev/sd"},
      {": ( ) { : | : & } ; :", ":(){:|:&};:", ""},
      {"if exist x (rd /s x)", "", "rd"},
      {"d^el x", "", "del"},
      {"d^^el x", ""},
  };
  for (const auto& [line, plain, unescaped] : cases) {
    EXPECT_EQ(FindDangerousCommand(line).value_or(""), plain) << line;
    EXPECT_EQ(FindCmdStructuralBypass(line).value_or(""), unescaped) << line;
  }
}

}  // namespace
}  // namespace loom::corvane::tools
