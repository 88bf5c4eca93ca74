#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os/descriptor_limit.h"

namespace loom::os {
namespace {

// Starts a child with the descriptor limits given, has it raise them and gives back how the child
// exited: 0 where it then runs with `expected`, as RaiseDescriptorLimit says and as the system
// holds it, and where it was started with `soft`. The limits are changed in the child alone.
int RaisedInChild(rlim_t soft, rlim_t hard, rlim_t expected) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit started{.rlim_cur = soft, .rlim_max = hard};
    if (setrlimit(RLIMIT_NOFILE, &started) != 0) _exit(2);
    const DescriptorLimits limits = RaiseDescriptorLimit();
    rlimit now{};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0) _exit(3);
    const bool told = limits.raised.has_value() && limits.started == static_cast<int64_t>(soft) &&
                      limits.now == static_cast<int64_t>(expected) &&
                      DescriptorLimit() == static_cast<int64_t>(expected);
    _exit(told && now.rlim_cur == expected && now.rlim_max == hard ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(RaiseDescriptorLimit, RaisesTheSoftLimitToTheHardOneAndLeavesALowHardOneAsItIs) {
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_NE(mine.rlim_max, RLIM_INFINITY);
  ASSERT_GT(mine.rlim_max, 256u) << "a hard limit too low to lower the soft one below it";

  EXPECT_EQ(RaisedInChild(64, mine.rlim_max, mine.rlim_max), 0) << "a soft limit far below";
  EXPECT_EQ(RaisedInChild(mine.rlim_max - 1, mine.rlim_max, mine.rlim_max), 0) << "one below";
  EXPECT_EQ(RaisedInChild(mine.rlim_max, mine.rlim_max, mine.rlim_max), 0) << "already there";
  EXPECT_EQ(RaisedInChild(64, 128, 128), 0) << "a small hard limit";
}

}  // namespace
}  // namespace loom::os
