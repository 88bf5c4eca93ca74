/*
 * Runs the analyzer on a test engine with a scripted model server, and checks the stored report,
 * the fallback to templates, the lookups and the order of suggestions. The fixture seeds figures
 * small enough to add up by hand, with rows among them that a wrong filter would let in. The test
 * of the suggestions needs no engine, because they follow from the metrics alone.
 */
#include "corvane/autoops/accounting/analysis/analyzer.h"

#include "corvane/app/wiring/accounting.h"
#include "corvane/model/auto_ops_task.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::autoops {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

class AnalyzerTest : public testing::Test {
 protected:
  // 90 yuan spent on two rounds and 100 earned; older and foreign rows besides.
  AnalyzerTest() {
    using model::ProjectLedger, model::TokenBillingRecord;
    // One instant serves all current rows, so they fall on the same day and make a single trend
    // point.
    const Time now = engine.clock.Now();
    engine.Insert(TokenBillingRecord{
        .project_id = "7", .role_id = "dev", .input_tokens = 2000, .cost = 80, .billed_at = now});
    // It has no role, so it adds to the total of 90 and to the estimated 10 but not to by_role.
    engine.Insert(TokenBillingRecord{
        .project_id = "7", .log_ref = "est:round:2", .cost = 10, .billed_at = now});
    // Eight days old, just outside the default week; if it were let in, the cost would be 95.
    engine.Insert(TokenBillingRecord{.project_id = "7", .cost = 5, .billed_at = now - 8 * 24h});
    engine.Insert(TokenBillingRecord{.project_id = "8", .cost = 5, .billed_at = now});
    // The expense has the same category and amount as the income, so without the filter by type
    // the income would read 200.
    for (const char* type : {"income", "expense"}) {
      engine.Insert(ProjectLedger{
          .project_id = 7, .type = type, .category = "revenue", .amount = 100, .occurred_at = now});
    }
    engine.Insert(model::AutoOpsTask{.project_id = "7", .task_id = "t1", .status = "finished"});
    // Both count as rounds, but only the "done" one as finished.
    for (const char* status : {"done", "failed"}) {
      engine.Insert(model::AutoOpsRound{.project_id = "7",
                                        .mode = "task",
                                        .status = status,
                                        .elapsed_sec = 30,
                                        .start_time = now});
    }
  }

  // Gives the parsed content of the new report, not the row.
  Json Analyze(const AnalyzeOptions& options = {}) {
    return Json::ParseOrNull(MUST(analyzer.Analyze(engine.ctx, "7", options)).content);
  }

  // The order of these members matters: the engine is built with the model's provider, and the
  // analyzer is a reference into the engine.
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
  const Analyzer& analyzer = engine.Get<wiring::Accounting>().analyzer;
};

TEST_F(AnalyzerTest, StoresTheModelsTextWithTheWindowsFiguresAndBillsTheCall) {
  // The white space around the text is there to be trimmed.
  model.Next(" 经营良好\n");
  engine.api().Post("/projects/7/autoops/analyze", Json::Object()).Ok();
  const Json content = Json::ParseOrNull(MUST(engine.Rows<model::AIReport>().First()).content);
  const Json& metrics = content["metrics"];
  EXPECT_EQ(content["text"], "经营良好");
  EXPECT_EQ(metrics["spend"]["token_cost"], 90);
  EXPECT_EQ(metrics["spend"]["estimated_cost"], 10);
  EXPECT_EQ(metrics["spend"]["by_role"], (Json{{"dev", 80}}));
  EXPECT_EQ(metrics["revenue"]["by_source"], (Json{{"revenue", 100}}));
  // 100 earned over 2000 input tokens, times 1000.
  EXPECT_EQ(metrics["economy"]["unit_token_value"], 50);
  // Two rounds for the one finished task.
  EXPECT_EQ(metrics["efficiency"]["avg_rounds"], 2);
  Json day = metrics["trends"][0];
  // The date depends on the clock, so it is taken out before the whole point is compared.
  day.Erase("date");
  EXPECT_EQ(day, (Json{{"token_cost", 90}, {"income", 100}, {"rounds", 2}, {"finished", 1}}));

  // The suggestions reach the model with the figures; 90 spent of 100 earned is the 90.0%.
  EXPECT_THAT(model.Prompt(), HasSubstr("当前成本率 90.0%，总花费 90.00 元占比收入 100.00 元过高"));
  EXPECT_TRUE(MUST(engine.Rows<model::TokenBillingRecord>()
                       .Where("project_id = '7' AND log_ref LIKE 'direct:analyzer_report%'")
                       .Exists()));
}

TEST_F(AnalyzerTest, FallsBackToTheTemplates) {
  // A blank text, a stream that breaks off after some text, and a refused call must all end in the
  // template. Each pass stores a report, which makes the three that are listed below.
  for (const auto& reply : {test::ModelReply(" "), test::ModelReply("半").ThenBreak(),
                            test::ModelReply::Refusal(400)}) {
    model.Always(reply);
    EXPECT_THAT(Analyze()["text"].String(),
                AllOf(HasSubstr("（共 7 天）"), HasSubstr("- 总收入: 100.00 元")));
  }
  // The refusal from the last pass still holds, so this is the daily template.
  EXPECT_THAT(Analyze({"daily", 1})["text"].String(),
              AllOf(HasSubstr("- 完成任务: 1\n- 执行轮次: 2\n"),
                    HasSubstr("- [high] 成本率过高，建议审查预算配置")));

  EXPECT_EQ(MUST(analyzer.GetReport(engine.ctx, "7", 0, "")).type, "daily");
  // Report 1 exists but belongs to project 7.
  EXPECT_FALSE(analyzer.GetReport(engine.ctx, "8", 1, ""));
  // Three analysis reports at two a page leave only the oldest, with id 1, for page 2; the daily
  // one is not counted.
  const auto page = MUST(analyzer.ListReportIDs(engine.ctx, "7", "analysis", 2, 2));
  EXPECT_EQ(page.total, 3);
  EXPECT_THAT(page.list, ElementsAre(1));
}

TEST_F(AnalyzerTest, KeepsTheFiguresOfAReportWhoseCallerHasLeft) {
  // The context has run out before the call starts, yet the figures are read and the row is
  // stored.
  const auto report = MUST(analyzer.Analyze(engine.ctx.WithTimeout(0s), "7"));
  EXPECT_EQ(Json::ParseOrNull(report.content)["metrics"]["spend"]["token_cost"], 90);
}

TEST(SuggestionsTest, FollowTheRulesInOrder) {
  const auto suggested = [](const AnalysisMetrics& metrics) {
    return test::Pluck(GenerateSuggestions(metrics), "category");
  };
  EXPECT_THAT(suggested({}), ElementsAre("general"));
  // Spending 5 with no income calls for budget advice; 4 reviews and 3 waiting nodes add nothing
  // here.
  EXPECT_THAT(suggested({.spend = {{.token_cost = 5}},
                         .efficiency = {.review_count = 4, .pending_human_task = 3}}),
              ElementsAre("budget"));
  // ElementsAre checks the order too, and "schedule" comes twice because the categories are not
  // merged.
  EXPECT_THAT(suggested({.efficiency = {.task_total = 6,
                                        .task_completed = 1,
                                        .completion_rate = 1.0 / 6,
                                        .review_count = 2,
                                        .pending_human_task = 4}}),
              ElementsAre("schedule", "prompt", "role_version", "schedule"));
}

}  // namespace
}  // namespace loom::corvane::autoops
