/*
 * Feeds ParseJudgement literal answers in JSON and in prose and checks the verdict, the report and
 * the reasons that come out.
 */
#include "corvane/autoops/governance/acceptance/judgement.h"

#include "testing/basics/assertions.h"

namespace loom::corvane::autoops {
namespace {

TEST(ParseJudgementTest, PassesOnlyWhatTheJudgePassed) {
  // The prose rows set pass keywords beside harsher or negated words, where a plain search would
  // find a pass. The last row is valid JSON with an unknown verdict, which must end as a "redo".
  const std::vector<std::pair<std::string, std::string>> verdicts = {
      {"```json\n{\"verdict\": \"PASS \"}\n```", "pass"},
      {R"(结论如下 {"verdict":"reject","report":"验收通过是假的"} 完)", "reject"},
      {R"({"verdict":"pass","score":"高"})", "pass"},
      {"Verdict: Redo", "redo"},
      {"全部完成，质量合格", "pass"},
      {"全部完成，但验收不通过", "reject"},
      {"未完全达标", "redo"},
      {"未通过验收", "redo"},
      {"不符合标准", "redo"},
      {"没有全部完成", "redo"},
      {"无法满足所有条件", "redo"},
      {R"({"verdict":"maybe"})", "redo"},
  };
  for (const auto& [answer, verdict] : verdicts) {
    EXPECT_EQ(ParseJudgement(answer).verdict, verdict) << answer;
  }
}

TEST(ParseJudgementTest, AlwaysGivesAReport) {
  EXPECT_EQ(ParseJudgement(R"({"verdict":"redo","score":6.2,"reasons":["a","b"]})").report,
            "score=6, reasons=[a b]");
  // The answer fits neither path, so the reason must name both errors, JSON first.
  EXPECT_THAT(ParseJudgement("嗯").reasons,
              ::testing::ElementsAre("unparseable verdict (json_err=no JSON block found, "
                                     "keyword_err=no verdict keyword found)"));
}

}  // namespace
}  // namespace loom::corvane::autoops
