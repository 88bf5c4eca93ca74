/*
 * Runs the four checks on small hand-made inputs and pins their limits: what counts, what just
 * doesn't, and which severity follows. The checks take the rows and the time as arguments, so no
 * database or clock is needed.
 */
#include "corvane/autoops/accounting/audit/checks.h"

#include "testing/basics/assertions.h"

namespace loom::corvane::autoops {
namespace {

using Reasons = std::vector<std::string>;

TEST(AuditChecksTest, FindsDriftOnlyWithAHighAutonomyLevel) {
  // One reason names no high level and the other no autonomy, so neither is a hit.
  EXPECT_FALSE(CheckPermissionDrift(Reasons{"autonomy L1", "l3 cache"}));
  const auto finding = CheckPermissionDrift(Reasons{"Autonomy to L3", "ok", "Escalated", "drift"});
  EXPECT_EQ(finding.value().detail, "Autonomy to L3\nEscalated\ndrift");
  EXPECT_EQ(finding->severity, "medium");
}

TEST(AuditChecksTest, GradesACostlyDayAgainstTheMean) {
  std::vector<TokenDailyUsage> days(6, {"quiet", 1});
  EXPECT_FALSE(CheckTokenAnomaly(days, 3));
  days.push_back({"peak", 10});
  EXPECT_EQ(CheckTokenAnomaly(days, 3).value().detail,
            "近 7 天日均消耗 2.2857 元。\npeak: 10.0000元 (均值 2.2857元 的 4.4 倍)\n"
            "峰值：peak 10.0000 元");
  EXPECT_EQ(CheckTokenAnomaly(days, 3)->severity, "medium");
  // The mean stays 16 / 7, so the threshold is 4.57 at a factor of 2 and 1.14 at 0.5. The peak of
  // 10 is over twice the first and over five times the second.
  EXPECT_EQ(CheckTokenAnomaly(days, 2).value().severity, "high");
  EXPECT_EQ(CheckTokenAnomaly(days, 0.5).value().severity, "critical");
}

TEST(AuditChecksTest, CountsAReasonInBothNumbersButListsItOnce) {
  const auto finding = CheckUnauthorizedCalls(Reasons{"Blocked: denied", "fine"}).value();
  EXPECT_EQ(finding.title, "检测到 2 次越权/被拦截调用（拦截 1, 未授权 1）");
  EXPECT_EQ(finding.detail, "Blocked: denied");
  EXPECT_EQ(CheckUnauthorizedCalls(Reasons(10, "forbidden")).value().severity, "high");
}

TEST(AuditChecksTest, JudgesARoleAfterThreeRoundsOrAnIdleWeek) {
  const Time now = Time::FromCivil({2025, 3, 20, 12});
  // The mean is 0.5 and the limit 0.35. "new" is below it but has two rounds and exactly seven
  // idle days, so it gets no line. 200 hours make 8 whole days.
  const std::vector<RolePerformanceStats> roles{{"weak", 0.2, 3, now},
                                                {"new", 0.2, 2, now - 7 * 24h},
                                                {"idle", 0.8, 1, now - 200h},
                                                {"good", 0.8, 9, now}};
  EXPECT_EQ(CheckRoleRegression(roles, now).value().detail,
            "角色 weak 成功率从 50% 降至 20%（3 轮）\n"
            "角色 idle 已 8 天无活跃经验沉淀（最后活跃: 2025-03-12）");
}

}  // namespace
}  // namespace loom::corvane::autoops
