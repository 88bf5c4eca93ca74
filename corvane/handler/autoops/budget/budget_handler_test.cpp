#include <thread>

#include "corvane/model/ai_report.h"
#include "corvane/model/change_log.h"
#include "corvane/model/ledger.h"
#include "corvane/model/objective.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using testing::HasSubstr;

constexpr auto kState = "/projects/7/autoops/budget/state";
constexpr auto kTerminate = "/projects/7/autoops/terminate";

TEST(BudgetHandlerTest, TerminationSurvivesReadsOfTheStateThatOverlapIt) {
  test::TestEngine engine;
  const auto api = engine.api();
  EXPECT_EQ(engine.api({.user_id = 0}).Post(kTerminate).code, 3000);
  EXPECT_EQ(api.Get(kState).Ok()["terminated"], false);
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i) {
      readers.emplace_back([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) api.Get(kState);
      });
    }
    EXPECT_EQ(api.Post(kTerminate, {{"reason", "收工"}}).Ok()["terminated"], true);
  }
  EXPECT_EQ(api.Get(kState).Ok()["terminated"], true);

  const auto entry = MUST(engine.Rows<model::ChangeLog>().Where("action = 'terminate'").First());
  EXPECT_EQ(entry.operator_ + entry.reason, "u42收工");
  EXPECT_EQ(MUST(engine.Rows<model::AIReport>().Where("type = 'closing'").Count()), 1);
}

TEST(BudgetHandlerTest, WritesAClosingReportOnFirstRequest) {
  test::TestEngine engine;
  for (const char* status : {"achieved", "archived"}) {
    engine.Insert(model::Objective{.project_id = "7", .title = "目标", .status = status});
  }
  for (const auto& [ref, cost] :
       {std::pair{"a:1", 3.0}, {"est:round:2", 1}, {"unmetered:round:3", 0}}) {
    engine.Insert(model::TokenBillingRecord{.project_id = "7", .log_ref = ref, .cost = cost});
  }
  engine.Insert(model::ProjectLedger{.project_id = 7, .type = "income", .amount = 10});

  const Json report = engine.api().Get("/projects/7/autoops/closing-report").Ok();
  const std::string text = Json::ParseOrNull(report["content"].String())["text"].String();
  EXPECT_THAT(text, HasSubstr("- 目标总数：2，达成：1，达成率：50%"));
  EXPECT_THAT(text, HasSubstr("4.0000 元（其中估算：1.0000 元 / 1 条；未计量留痕：1 轮）\n"
                              "- 项目收入：10.00 元\n- ROI：150.00%"));
  EXPECT_EQ(engine.api().Get("/projects/7/autoops/closing-report").Ok()["id"], report["id"]);
}

}  // namespace
}  // namespace loom::corvane::handler
