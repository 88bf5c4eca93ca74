/*
 * Runs whole command lines through ParseCommandLine and checks the exit status together with both
 * variables, so that defaults are also checked after help and after errors.
 */
#include "base/os/flags.h"

#include "testing/basics/assertions.h"

namespace loom::os {
namespace {

TEST(FlagSet, ParsesOrGivesTheExitStatus) {
  // A row that leaves out its status expects none, meaning the program goes on; left-out variables
  // expect their defaults.
  const struct {
    std::vector<const char*> argv;
    std::optional<int> status;
    std::string config = "default";
    bool version = false;
  } cases[] = {
      {{"tool"}},
      {{"tool", "-config", "-odd.yaml", "-version"}, {}, "-odd.yaml", true},
      {{"tool", "--config=a=b", "-version=false"}, {}, "a=b"},
      {{"tool", "operand", "-unknown"}},
      {{"tool", "--", "-version"}},
      {{"tool", "-h"}, 0},
      {{"tool", "-unknown"}, 2},
      {{"tool", "-config"}, 2},
      {{"tool", "-version=maybe"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // Fresh variables for each row keep one command line's values out of the next.
    std::string config = "default";
    bool version = false;
    FlagSet flags("tool");
    flags.Add("config", config, "where the settings are");
    flags.Add("version", version, "print the version");
    EXPECT_EQ(flags.ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data()), c.status);
    EXPECT_EQ(config, c.config);
    EXPECT_EQ(version, c.version);
  }
}

}  // namespace
}  // namespace loom::os
