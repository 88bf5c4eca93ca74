/*
 * Drives the permission-lease routes through the API client and asks the lease manager directly
 * which actions are covered. The fixture grants leases from defaults that a test can override, and
 * tests move the engine's clock to let leases expire or be swept. Together they pin down pattern
 * matching, the cost ceiling, which states allow a renewal, and what gets recycled.
 */
#include "corvane/app/wiring/human_approvals.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using test::ErrorText;
using ::testing::HasSubstr;

const std::string kLeases = "/projects/7/autoops/permission-leases";

class LeaseApi : public ::testing::Test {
 protected:
  // Fields in extra replace the defaults, so a test names only what matters to it.
  test::ApiAnswer Grant(const Json& extra) {
    return api.Post(kLeases,
                    Json{{"agent_id", "a"}, {"task_id", "t"}, {"action", "send_"}}.Merge(extra));
  }
  Result<model::PermissionLease> Check(std::string_view action, std::string_view task = "t") {
    return leases.CheckLease(engine.ctx, "7", task, action);
  }
  // Counts from the engine's clock, not the real one; a negative delay gives a time already past.
  Json ExpiringIn(Duration delay) { return {{"expires_at", engine.clock.Now() + delay}}; }

  // Must stay the first member: the two below are initialised from it, and it has to be destroyed
  // after them.
  test::TestEngine engine;
  const test::ApiClient api = engine.api();
  const autoops::LeaseManager& leases = engine.Get<wiring::HumanApprovals>().manager.leases();
};

TEST_F(LeaseApi, CoversWhatItsPatternBeginsUpToTheCeiling) {
  EXPECT_THAT(Grant({{"cost_ceiling", 2000.01}}).Summary(), HasSubstr("400 1000 cost_ceiling"));
  EXPECT_EQ(Grant(ExpiringIn(-1h)).message, "expires_at 必须晚于当前时间");
  Grant({{"task_id", "u"}, {"action", "%"}}).Ok();
  // Neither extra may take effect: a negative spent cost must not buy more room under the ceiling,
  // and the grantor is the signed-in operator, not "boss".
  const Json lease = Grant({{"scope", {{"_spent_cost", -9000}}}, {"granted_by", "boss"}}).Ok();
  EXPECT_EQ(lease["granted_by"], "u42");

  // "_" in a lease's action stands for any one character, and "%" for any run of them.
  for (const char* action : {"send_mail", "sendmail", "send_", "send%"}) {
    EXPECT_EQ(MUST(Check(action)).id, lease["id"].Uint()) << action;
  }
  // "send" lacks the fifth character that "send_" asks for, "sen_mail" has "_" where the pattern
  // has a literal "d", and "SEND_mail" differs in case.
  for (const char* action : {"send", "sen_mail", "SEND_mail", "mail", ""}) {
    EXPECT_EQ(ErrorText(Check(action)), fmt::format("无有效权限租赁: action={}", action));
  }
  EXPECT_OK(Check("", "u"));
  EXPECT_OK(Check("anything", "u"));
  // However wide its pattern, a lease covers nothing of another project.
  EXPECT_EQ(ErrorText(leases.CheckLease(engine.ctx, "8", "u", "anything")),
            "无有效权限租赁: action=anything");
  // Four settlements of 50 must add up to exactly 200. If one overwrote another, the sum would
  // stay at 150 and the check below would still pass the action.
  test::Concurrently(4, [&](size_t) {
    return leases.SettleLeaseCost(engine.ctx, lease["id"].Uint(), 50).has_value();
  });
  EXPECT_EQ(ErrorText(Check("send_mail")), "租赁成本超限(200.00/200.00)");
  // The clock was not moved in this test, so the lease was recycled for its cost and not for its
  // age.
  EXPECT_EQ(api.Get(kLeases + "?status=recycled").Ok()["total"], 1);
}

TEST_F(LeaseApi, RenewsOnlyWhatIsInForce) {
  // Each call grants a new lease of one hour and returns its path, so the three below are separate
  // leases, created in that order.
  const auto path = [&] { return fmt::format("{}/{}", kLeases, Grant(ExpiringIn(1h)).Ok()["id"]); };
  const auto renewed = path(), revoked = path(), expired = path();
  EXPECT_EQ(
      api.Post(renewed + "/renew", ExpiringIn(1000h).Set("cost_ceiling", 5)).Ok()["cost_ceiling"],
      5);
  EXPECT_EQ(api.Post(revoked + "/revoke").message, "已吊销");
  EXPECT_THAT(api.Post(revoked + "/renew", ExpiringIn(2h)).Summary(),
              HasSubstr("1000 租赁当前状态为 revoked"));
  // Id 99 is well formed but names no lease, hence the not-found code; id 0 is already refused
  // while the path is read.
  EXPECT_EQ(api.Post(kLeases + "/99/renew", ExpiringIn(2h)).code, 4000);
  EXPECT_EQ(api.Post(kLeases + "/0/revoke").message, "无效的 lease id");

  const auto recycled = engine.Rows<model::PermissionLease>().Where("status = 'recycled'");
  ASSERT_TRUE(engine.clock.AdvanceUntil(20min, [&] { return MUST(recycled.Exists()); }));
  // The list runs from newest to oldest: the expired lease was granted last, and the renewed one,
  // good for 1000 hours, is still active.
  EXPECT_THAT(test::Pluck(api.Get(kLeases).Ok()["list"], "status"),
              ::testing::ElementsAre("recycled", "revoked", "active"));
  EXPECT_EQ(api.Post(expired + "/renew", ExpiringIn(2h)).code, 1000);
}

TEST_F(LeaseApi, SweepsAwayWhatHasSpentItsCeiling) {
  const auto grant = [&](const Json& spent) {
    return Grant(ExpiringIn(1000h).Set("cost_ceiling", 100).Set("scope", {{"_spent_cost", spent}}))
        .Ok()["id"]
        .Uint();
  };
  // The long validity rules out expiry as a cause. 100 of 100 has reached the ceiling and 99.5 has
  // not; the third lease gets the text "500" written straight into its row, which would be over
  // the ceiling if it were read as a number.
  const uint64_t spent = grant(100.0), under = grant(99.5), unreadable = grant(0);
  // A spent cost that is no number counts as nothing spent, and spoils no other's sweep.
  ASSERT_EQ(MUST(engine.Rows<model::PermissionLease>()
                     .WhereID(unreadable)
                     .Update({{"scope", R"({"_spent_cost": "500"})"}})),
            1);
  const auto recycled = engine.Rows<model::PermissionLease>().Where("status = 'recycled'");
  ASSERT_TRUE(engine.clock.AdvanceUntil(20min, [&] { return MUST(recycled.Exists()); }));
  EXPECT_THAT(MUST(recycled.Pluck<uint64_t>("id")), ::testing::ElementsAre(spent));
  // The two leases that were not swept still cover the action.
  EXPECT_OK(Check("send_mail"));
  EXPECT_THAT(
      MUST(engine.Rows<model::PermissionLease>().Where("status = 'active'").Pluck<uint64_t>("id")),
      ::testing::UnorderedElementsAre(under, unreadable));
}

}  // namespace
}  // namespace loom::corvane::handler
