#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>

#include "corvane/config/project_confinement.h"
#include "corvane/config/project_user_claim.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::config {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kBase = 2'000'000'000;

// Engines whose ranges of project users overlap do not both hold them; those a range apart do, and
// an engine's range is free again once it lets go of it.
TEST(ProjectUserClaim, HoldsAnEnginesProjectUsersFromEveryOtherEngineWhoseRangeOverlaps) {
  ASSERT_EQ(geteuid(), 0U) << "claims lie in a folder of root's; run the tests as root, as CI does";
  const test::TempDir dir;
  const std::string claims = dir.Path("run/claims");
  std::optional<ProjectUserClaim> first =
      MUST(ProjectUserClaim::Claim(claims, kBase, "/srv/first"));
  EXPECT_EQ(std::filesystem::status(claims).permissions(), std::filesystem::perms::owner_all);

  const struct {
    int64_t base;
    bool overlaps;
  } cases[] = {
      {kBase, true},
      {kBase + kProjectUsers - 1, true},
      {kBase - kProjectUsers + 1, true},
      {kBase + kProjectUsers, false},
      {kBase - kProjectUsers, false},
  };
  for (const auto& [base, overlaps] : cases) {
    SCOPED_TRACE(base);
    const Result<ProjectUserClaim> second = ProjectUserClaim::Claim(claims, base, "/srv/second");
    if (overlaps) {
      EXPECT_THAT(test::ErrorText(second),
                  AllOf(HasSubstr(fmt::format("agent.project_uid_base {} ", base)),
                        HasSubstr(fmt::format("the engine in /srv/first (pid {})", getpid())),
                        Not(HasSubstr("\n"))));
    } else {
      EXPECT_OK(second);
    }
  }

  first.reset();
  EXPECT_OK(ProjectUserClaim::Claim(claims, kBase + kProjectUsers / 2, "/srv/third"));
  EXPECT_OK(ProjectUserClaim::Claim(claims, kBase, "/srv/fourth"));
}

// A claim that an engine left as it ended holds nothing; a folder that others may write is no place
// for claims, which anyone could then make or remove.
TEST(ProjectUserClaim, TakesOverWhatAnEndedEngineLeftAndRefusesAFolderThatOthersWrite) {
  ASSERT_EQ(geteuid(), 0U) << "claims lie in a folder of root's; run the tests as root, as CI does";
  const test::TempDir dir;
  dir.Write("claims/users-2000000000-2009999999", "in /srv/old (pid 1)\n");
  dir.Write("claims/users-2005000000-2014999999", "in /srv/gone\n");
  ASSERT_EQ(chmod(dir.Path("claims").c_str(), 0700), 0);
  {
    const ProjectUserClaim claim =
        MUST(ProjectUserClaim::Claim(dir.Path("claims"), kBase, "/srv/new"));
    EXPECT_EQ(dir.Read("claims/users-2000000000-2009999999"),
              fmt::format("in /srv/new (pid {})\n", getpid()));
    EXPECT_FALSE(dir.Exists("claims/users-2005000000-2014999999"));
  }

  for (const int mode : {0777, 0720, 0702}) {
    ASSERT_EQ(chmod(dir.Path("claims").c_str(), mode), 0);
    EXPECT_THAT(test::ErrorText(ProjectUserClaim::Claim(dir.Path("claims"), kBase, "/srv/new")),
                HasSubstr("is no folder that only root writes"))
        << std::oct << mode;
  }
}

}  // namespace
}  // namespace loom::corvane::config
