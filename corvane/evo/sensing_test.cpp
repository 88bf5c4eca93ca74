/*
 * Pins the limits of the two ratings, stage maturity and skill level, with inputs on either side
 * of a threshold. Both functions are pure, so no database is needed.
 */
#include "corvane/evo/sensing.h"

#include <gtest/gtest.h>

#include "corvane/evo/skill_maturity.h"

namespace loom::corvane::evo {
namespace {

TEST(SensingTest, AStageIsReachedOnlyWithTasksAndRevenue) {
  const Thresholds rules{{Metric::kCompletedTasks, 200},
                         {Metric::kRevenue, 500},
                         {Metric::kActiveAgents, 4},
                         {Metric::kDocuments, 50}};
  // A revenue of nullopt stands for a metric that could not be measured, as opposed to a measured
  // 0.
  const auto judge = [&](double tasks, std::optional<double> revenue, double agents, double docs) {
    const Metrics metrics{{Metric::kCompletedTasks, tasks, true},
                          {Metric::kRevenue, revenue.value_or(0), revenue.has_value()},
                          {Metric::kActiveAgents, agents, true},
                          {Metric::kDocuments, docs, true}};
    return JudgeStage("growth", rules, metrics).maturity;
  };
  EXPECT_EQ(judge(200, 500, 4, 0), "reached");
  // Both essential metrics are met, but 2 of 4 is 50%, short of the 60% needed.
  EXPECT_EQ(judge(200, 500, 0, 0), "approaching");
  EXPECT_EQ(judge(199, 500, 4, 50), "approaching");
  // All 3 measured metrics are hits, yet without revenue the stage is not reached.
  EXPECT_EQ(judge(200, std::nullopt, 4, 50), "approaching");
  EXPECT_EQ(judge(200, 0, 0, 0), "not_reached");
  EXPECT_EQ(JudgeStage("maturity", {}, {}).reason,
            "规则基线判定：0/0 项指标命中（命中率 0%），成熟度 not_reached");
}

TEST(SkillLevelTest, RisesWithUsesAndSuccessRate) {
  // Neighbouring cases differ by little: 189 of 200 is 94.5%, just under the 95% for "master".
  const std::vector<std::tuple<int, int, std::string>> cases = {
      {2, 2, "learning"},     {0, 3, "practicing"}, {6, 10, "practicing"}, {7, 10, "proficient"},
      {49, 49, "proficient"}, {43, 50, "expert"},   {189, 200, "expert"},  {190, 200, "master"}};
  for (const auto& [successes, uses, level] : cases)
    EXPECT_EQ(SkillLevelOf(successes, uses), level);
}

}  // namespace
}  // namespace loom::corvane::evo
