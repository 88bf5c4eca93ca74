/*
 * Drives TrustManager against an engine database and checks the profile, the gate's answers and
 * the audit trail together. The cases cover concurrent successes, failures down to the lowest
 * score, a manual level that the next outcome replaces, and a closed database. Each test gets its
 * own fixture, so its agents start without a profile.
 */
#include "corvane/agent/org/trust/trust_manager.h"

#include <thread>

#include "base/core/text.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::agent {
namespace {

class TrustTest : public ::testing::Test {
 protected:
  model::AgentTrustProfile Profile() { return MUST(trust.GetTrustProfile(ctx, "a", "7")); }
  auto Audit() { return MUST(trust.GetAuditLogs(ctx, "a", "7", 500)); }

  const Context ctx = Context::Background();
  // Must come before `trust`, which is built from it.
  test::EngineDatabase db;
  TrustManager trust{db};
};

TEST_F(TrustTest, FifteenConcurrentSuccessesEarnExecute) {
  {
    // The threads join when this vector leaves its block, so the checks below see all fifteen
    // outcomes.
    std::vector<std::jthread> runs;
    for (int run = 0; run < 15; ++run) {
      runs.emplace_back([&] {
        // The score starts at 20 and just rises here, so a write is allowed at whatever point this
        // runs.
        EXPECT_TRUE(trust.CanExecute(ctx, "a", "7", "write").allowed);
        EXPECT_OK(trust.RecordSuccess(ctx, "a", "7"));
      });
    }
  }
  EXPECT_EQ(Profile().score, 50);
  EXPECT_EQ(Profile().trust_level, "execute");
  const auto audit = Audit();
  ASSERT_EQ(audit.size(), 15);
  EXPECT_EQ(audit[0].change_type + " " + audit[0].old_level + " " + audit[0].new_level,
            "score_up draft execute");
  EXPECT_EQ(trust.GetRequiredApproval(ctx, "a", "7", "financial"), "auto");
  // The same agent in another project has its own profile, still at 20.
  EXPECT_EQ(trust.CanExecute(ctx, "a", "8", "financial").reason,
            "资金操作需要至少 execute 等级（分数>=50） (当前等级: draft, 分数: 20, 需要: execute)");
  EXPECT_EQ(trust.GetRequiredApproval(ctx, "a", "8", "financial"), "human_confirm");
}

TEST_F(TrustTest, OneFailureLeavesANewAgentOnlyReading) {
  ASSERT_OK(trust.RecordFailure(ctx, "a", "7", Repeat("错", 200)));

  EXPECT_EQ(Profile().score, 15);
  // The character takes three bytes in UTF-8, so 500 bytes hold 166 whole ones and 200 bytes hold
  // 66.
  EXPECT_EQ(Profile().last_error_msg, Repeat("错", 166));
  EXPECT_EQ(Audit()[0].reason, "执行失败: " + Repeat("错", 66));
  EXPECT_EQ(trust.CanExecute(ctx, "a", "7", "write").decision, "admin_approval");
  EXPECT_FALSE(trust.CanExecute(ctx, "a", "7", "deploy").allowed);
  EXPECT_TRUE(trust.CanExecute(ctx, "a", "7", "read").allowed);

  // Four more failures would take 15 to -5; the score stops at 0.
  for (int more = 0; more < 4; ++more) ASSERT_OK(trust.RecordFailure(ctx, "a", "7", ""));
  EXPECT_EQ(Profile().score, 0);
}

TEST_F(TrustTest, AManualLevelAnswersAProposalAndLastsUntilTheNextOutcome) {
  ASSERT_OK(trust.ProposeLevelChange(ctx, "a", "7", "autonomous", "可靠"));
  EXPECT_TRUE(Profile().pending_level_change);
  ASSERT_OK(trust.SetTrustLevel(ctx, "a", "7", "autonomous", Repeat("o", 99), Repeat("因", 600)));
  EXPECT_FALSE(Profile().pending_level_change);
  EXPECT_TRUE(trust.CanExecute(ctx, "a", "7", "financial").allowed);
  EXPECT_EQ(Audit().at(0).reason, Repeat("因", 512));
  EXPECT_EQ(Audit().at(0).approved_by, Repeat("o", 64));

  // The score goes from 20 to 22, which is in the draft band, so autonomous is gone.
  ASSERT_OK(trust.RecordSuccess(ctx, "a", "7"));
  EXPECT_EQ(Profile().trust_level, "draft");
}

TEST_F(TrustTest, TheGateFailsClosed) {
  db.Close();
  const TrustVerdict verdict = trust.CanExecute(ctx, "a", "7", "write");
  EXPECT_FALSE(verdict.allowed);
  EXPECT_EQ(verdict.decision, "meltdown_stop");
}

}  // namespace
}  // namespace loom::corvane::agent
