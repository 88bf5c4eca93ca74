/*
 * Checks against a test database what the repositories must keep up when callers compete or repeat
 * themselves: a claim has one winner, parallel settlements lose nothing, and a status write needs
 * the status it was read with. The fixture gives each test a context, a database and a project
 * repository; further repositories are made over the same database.
 */
#include "platform/model/report.h"
#include "platform/repository/conv_mappings.h"
#include "platform/repository/members.h"
#include "platform/repository/projects.h"
#include "testing/basics/assertions.h"
#include "testing/basics/concurrently.h"
#include "testing/platform_database/platform_database.h"

namespace loom::platform::repository {
namespace {

class PlatformRepositories : public testing::Test {
 protected:
  // The id is known only after Create, which writes it into the record.
  uint64_t AddProject() const {
    model::Project project{.company_id = 1, .name = "p", .owner_id = 1};
    model::ProjectBudget budget;
    MUST(projects_.Create(ctx_, project, budget));
    return project.id;
  }

  const Context ctx_ = Context::Background();
  const test::PlatformDatabase db_;
  // Must stay below db_: members are built in the order of declaration, and this one is built from
  // it.
  const ProjectRepository projects_{db_};
};

TEST_F(PlatformRepositories, OneOfManyClaimsWins) {
  const uint64_t project = AddProject();
  // The seven losers have to get a plain false. An error would not pass through MUST as a result.
  const auto provisions = test::Concurrently(
      8, [&](size_t) { return MUST(projects_.ClaimProjectForProvision(ctx_, project)); });
  EXPECT_EQ(std::ranges::count(provisions, true), 1);

  const InvitationRepository invitations(db_);
  model::Invitation invitation{.code = "c"};
  ASSERT_OK(invitations.Create(ctx_, invitation));
  const auto acceptances = test::Concurrently(
      8, [&](size_t) { return MUST(invitations.ClaimPending(ctx_, invitation.id)); });
  EXPECT_EQ(std::ranges::count(acceptances, true), 1);
}

TEST_F(PlatformRepositories, ConcurrentSettlementsAddUpEvenWithoutABudgetRow) {
  // Project 99 was never created, so it starts without a budget row. Eight reports of 0.0625 make
  // 0.5, which binary floating point holds exactly, so EXPECT_EQ is fit for the sum.
  for (const uint64_t project : {AddProject(), uint64_t{99}}) {
    test::Concurrently(8, [&](size_t index) {
      return db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<void> {
        TRY(tx.Create(ctx_,
                      model::TokenBillingReport{.project_id = project,
                                                .report_id = fmt::format("{}-{}", project, index),
                                                .cost = 0.0625}));
        return RecalcUsedAmountTx(ctx_, tx, project);
      });
    });
    EXPECT_EQ(MUST(projects_.GetBudget(ctx_, project)).used_amount, 0.5);
  }

  // Once the row has been deleted, recalculating must report an error instead of passing silently.
  ASSERT_OK(db_.From<model::ProjectBudget>(ctx_).Where("project_id = 99").Delete());
  EXPECT_EQ(test::ErrorText(RecalcUsedAmountTx(ctx_, db_, 99)),
            "project budget 99 重算未生效（行缺失或已软删）");
}

TEST_F(PlatformRepositories, AStatusWriteTouchesOneInstanceAndOnlyAsItWasRead) {
  model::Instance old{.project_id = 1, .status = "terminated"};
  model::Instance current{.project_id = 1, .status = "stopping"};
  ASSERT_OK(projects_.CreateInstance(ctx_, old));
  ASSERT_OK(projects_.CreateInstance(ctx_, current));

  // The row says "terminated", not "running", so nothing may be written.
  EXPECT_FALSE(MUST(projects_.UpdateInstanceStatus(ctx_, old.id, "running", "stopped")));
  EXPECT_TRUE(MUST(projects_.UpdateInstanceStatus(ctx_, current.id, "stopping", "stopped")));
  // The stopped instance is still listed here, while HasActiveInstance below no longer counts it.
  EXPECT_EQ(MUST(projects_.ListActiveInstances(ctx_)).size(), 1);
  EXPECT_EQ(MUST(projects_.GetInstance(ctx_, 1)).status, "stopped");
  EXPECT_FALSE(MUST(projects_.HasActiveInstance(ctx_, 1)));
}

TEST_F(PlatformRepositories, AConversationMapsOncePerProject) {
  const ConvMappingRepo mappings(db_);
  ASSERT_OK(mappings.PutMapping(ctx_, {.platform_id = 1, .project_id = "7", .qx_conv_id = 5}));
  // The same platform and project again: 6 replaces 5.
  ASSERT_OK(mappings.PutMapping(ctx_, {.platform_id = 1, .project_id = "7", .qx_conv_id = 6}));
  EXPECT_EQ(MUST(mappings.GetQxConvID(ctx_, 1, "7", Time())), 6);
  // The last argument is a lower limit on the mapping's age; one second ahead of now, no mapping
  // is recent enough.
  EXPECT_EQ(MUST(mappings.GetQxConvID(ctx_, 1, "7", db_.Now() + 1s)), std::nullopt);
  EXPECT_EQ(MUST(mappings.GetQxConvID(ctx_, 1, "8", Time())), std::nullopt);
}

}  // namespace
}  // namespace loom::platform::repository
