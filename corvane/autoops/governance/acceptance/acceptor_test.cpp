/*
 * Runs the Acceptor as the engine wires it, against a scripted model server, and looks at the row
 * it leaves in the database. The fixture's Check supplies the context, compares the returned
 * verdict with the stored one and hands the record to the test.
 */
#include "base/core/text.h"
#include "corvane/app/wiring/governance.h"
#include "corvane/autoops/done_report.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::autoops {
namespace {

using ::testing::HasSubstr;

class AcceptorTest : public ::testing::Test {
 protected:
  // Gives the record that the check left.
  model::AcceptanceRecord Check(const ScheduleTask& task, std::string_view output = "完成") {
    // Record needs the project id to store anything; the round and the DoneReport show up in
    // `round_id` and `evidence_paths`.
    const Context ctx = llm::WithRoundID(llm::WithProjectID(engine.ctx, "7"), 12)
                            .With(DoneReport{.artifacts = {"report.md"}});
    const auto verdict = MUST(engine.Get<wiring::Governance>().acceptor.Check(ctx, task, output));
    // The highest id is the row just written, which lets a test call Check several times.
    const auto record = MUST(engine.Rows<model::AcceptanceRecord>().Order("id DESC").First());
    EXPECT_EQ(record.verdict, verdict.status);
    return record;
  }

  // Must be declared before `engine`, whose initialiser uses it: members are built in the order of
  // declaration.
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
};

TEST_F(AcceptorTest, RecordsTheJudgesVerdictWithItsEvidenceAndCost) {
  model.Next(test::ModelReply(R"({"verdict":"pass","score":12,"report":"齐了"})")
                 .WithUsage({{1000, 500}}));
  // The output is 6 + 6000 bytes long, so its last 4000 bytes leave out the opening word. P0 makes
  // the pass need a person, and the score of 12 must come back as 10.
  const auto record =
      Check({.task_id = "t", .done_when = "有报告", .priority = "P0", .role_id = "a"},
            "开头" + Repeat("字", 2000));
  EXPECT_THAT(model.Prompt(), HasSubstr("有报告\n\n风险等级：critical"));
  EXPECT_THAT(model.Prompt(), HasSubstr("report.md"));
  EXPECT_THAT(model.Prompt(), Not(HasSubstr("开头")));
  EXPECT_EQ(record.verdict, "pass");
  EXPECT_EQ(record.round_id, "round:12");
  EXPECT_EQ(record.score, 10);
  EXPECT_TRUE(record.human_required);
  EXPECT_THAT(record.evidence_paths, HasSubstr("report.md"));
  EXPECT_DOUBLE_EQ(record.cost, 0.002);
}

TEST_F(AcceptorTest, SendsWorkBackWhenTheJudgeFails) {
  // The first reply says "passed" and then breaks off, the second is empty and the third is
  // refused; none may count as a pass.
  for (const auto& reply : {test::ModelReply("验收通过").ThenBreak(), test::ModelReply(""),
                            test::ModelReply::Refusal(400)}) {
    model.Always(reply);
    const auto record = Check({.task_id = "t"});
    EXPECT_EQ(record.verdict, "redo");
    EXPECT_THAT(record.report, HasSubstr("acceptance LLM error: "));
  }
}

TEST_F(AcceptorTest, AsksNoModelForExhaustedOrUnsampledTasks) {
  // 3 redos and 1 round would be skipped by the sampling, so "escalated" shows that the redo limit
  // is tested first.
  EXPECT_EQ(Check({.task_id = "t", .priority = "P3", .total_rounds = 1, .redo_count = 3}).verdict,
            "escalated");
  const auto skipped = Check({.task_id = "t", .priority = "P3", .total_rounds = 1});
  EXPECT_EQ(skipped.verdict, "pass");
  EXPECT_TRUE(skipped.std_sampled);
  EXPECT_TRUE(model.Calls().empty());

  // 3 % 3 = 0, so this round is judged. The prose holds a pass keyword right after a negation,
  // which makes it a "redo".
  model.Next("未通过验收");
  EXPECT_EQ(Check({.task_id = "t", .priority = "P3", .total_rounds = 3}).verdict, "redo");
}

}  // namespace
}  // namespace loom::corvane::autoops
