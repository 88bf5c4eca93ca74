#include "corvane/app/wiring/accounting_api.h"
#include "corvane/model/auto_ops_round.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using testing::ElementsAre;

class AuditHandlerTest : public testing::Test {
 protected:
  // Gives the report of the audit that a request to `path` starts.
  Json Run(std::string_view path) {
    EXPECT_EQ(api.Post(path).Ok()["status"], "running");
    Json reports;
    EXPECT_TRUE(test::Eventually([&] {
      reports = api.Get("/projects/7/autoops/audit/reports").Ok()["list"];
      return !reports.empty();
    }));
    return reports[0];
  }
  void AddRound(const char* reason, Duration age = 0s) {
    engine.Insert(model::AutoOpsRound{.project_id = "7",
                                      .mode = "task",
                                      .task_id = FormatDuration(age),
                                      .reason = reason,
                                      .created_at = engine.clock.Now() - age});
  }

  test::TestEngine engine;
  const test::ApiClient api = engine.api();
};

TEST_F(AuditHandlerTest, FindsWhatTheRoundsAndBillsShow) {
  for (int i = 0; i < 10; ++i) AddRound("write blocked");
  AddRound("drift, but too long ago", 8 * 24h);
  for (int day = 0; day < 7; ++day) {
    engine.Insert(model::TokenBillingRecord{.project_id = "7",
                                            .cost = day == 2 ? 10.0 : 1.0,
                                            .billed_at = engine.clock.Now() - day * 24h});
  }
  const Json findings = Json::ParseOrNull(Run("/projects/7/autoops/audit")["findings"].String());
  EXPECT_THAT(test::Pluck(findings, "category"),
              ElementsAre("token_anomaly", "unauthorized_call", "role_regression"));
  EXPECT_THAT(test::Pluck(findings, "severity"), ElementsAre("medium", "critical", "low"));
}

TEST_F(AuditHandlerTest, CallsAProjectCleanOnlyAfterReadingEverything) {
  const auto audit = [&] {
    return engine.Get<wiring::AccountingApi>().auditor.RunInternalAudit(engine.ctx, "7");
  };
  EXPECT_THAT(MUST(audit()).title, testing::EndsWith("（未发现异常）"));

  MUST(engine.db.Exec(engine.ctx, "DROP TABLE token_billing_records"));
  EXPECT_FALSE(audit());
  EXPECT_EQ(MUST(engine.Rows<model::AuditReport>().Count()), 1);
  AddRound("denied");
  EXPECT_THAT(MUST(audit()).findings, testing::HasSubstr("unauthorized_call"));
}

TEST_F(AuditHandlerTest, EntersTheRedTeamsScenariosAsOpenRisks) {
  engine.Insert(model::RiskItem{.project_id = "7", .title = "旧", .status = "closed"});
  EXPECT_EQ(Run("/projects/7/autoops/audit/redteam")["type"], "redteam");
  EXPECT_TRUE(test::Eventually(
      [&] { return api.Get("/projects/7/autoops/risk-registry").Ok()["total"] == 4; }));
  EXPECT_EQ(api.Get("/projects/7/autoops/risk-registry?status=closed").Ok()["total"], 1);
  EXPECT_EQ(api.Get("/projects/7/autoops/audit/reports?type=audit").Ok()["total"], 0);
}

}  // namespace
}  // namespace loom::corvane::handler
