/*
 * Runs UpdateTrustScore against a test database, each call building on the score that the previous
 * one stored, so the order of the calls matters.
 */
#include "corvane/autoops/governance/human/trust_score.h"

#include "corvane/model/trust.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::autoops {
namespace {

TEST(UpdateTrustScoreTest, MovesTheScoreAndAuditsOnlyChanges) {
  const test::EngineDatabase db;
  const Context ctx = Context::Background();
  const auto update = [&](double rate, int64_t violations) {
    const auto trust = MUST(UpdateTrustScore(ctx, db, "7", {rate, violations, "agent"}));
    return fmt::format("{} {}", trust.score, trust.suggested_autonomy);
  };
  EXPECT_EQ(update(0.9, 0), "2 L3");
  EXPECT_EQ(update(0.6, 0), "2 L3");
  EXPECT_EQ(update(0.4, 1), "0 L3");
  // Three calls but two entries: the rate of 0.6 moved neither score nor level.
  EXPECT_EQ(MUST(db.From<model::TrustAuditLog>(ctx).Count()), 2);

  const auto profile = db.From<model::AgentTrustProfile>(ctx).Where("agent_id = 'agent'");
  // Sets the score alone, two below the top band, so the next call has to replace the stored level
  // as well.
  MUST(profile.Update({{"score", 78}}));
  EXPECT_EQ(update(0.8, 0), "80 L0");
  EXPECT_EQ(MUST(profile.First()).trust_level, "autonomous");
}

}  // namespace
}  // namespace loom::corvane::autoops
