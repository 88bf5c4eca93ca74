/*
 * Checks the collector's figures against rows written to a test database, once for a single
 * agent's window and once for a skill shared by several agents. Each test adds its rows first and
 * then reads them back through the collector, so every expected number can be worked out from the
 * rows above it.
 */
#include "corvane/agent/org/optimization/stats_collector.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/json/json.h"
#include "corvane/model/agent.h"
#include "corvane/model/skill.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::agent {
namespace {

class StatsTest : public ::testing::Test {
 protected:
  void AddRun(model::AgentRun run) {
    run.run_id = crypto::NewUuid();
    MUST(db.Create(ctx, run));
  }
  StatsWindow Window() const { return LastDays(db.Now()); }

  const Context ctx = Context::Background();
  test::EngineDatabase db;
  // Must stay declared after db, from which it is built: members are initialised in declaration
  // order.
  const StatsCollector collector{db};
};

TEST_F(StatsTest, SumsUpAnAgentsRunsOfTheWindow) {
  const std::string long_error = Repeat("错", 70);
  AddRun(
      {.agent_id = "a", .status = "completed", .duration_ms = 100, .token_used = 7, .cost = 0.5});
  AddRun({.agent_id = "a", .status = "completed", .duration_ms = 200});
  AddRun({.agent_id = "a", .status = "failed", .duration_ms = 300, .error = long_error + "1"});
  AddRun({.agent_id = "a", .status = "failed", .duration_ms = 400, .error = long_error + "2"});
  AddRun({.agent_id = "a", .status = "running"});
  // A day older than the 90-day window, so only the all-time count includes it.
  AddRun({.agent_id = "a", .status = "completed", .created_at = db.Now().AddDate(0, 0, -91)});
  AddRun({.agent_id = "b", .status = "running"});
  MUST(db.Create(ctx,
                 model::AgentPerformance{.agent_id = "a", .quality_score = 80, .rework_count = 2}));

  const auto all = MUST(collector.CollectAllAgentsStats(ctx, Window()));

  ASSERT_EQ(all.size(), 1);
  const model::AgentRunStats& stats = all[0];
  // The running run counts as well: 2 completed of 5 give 40, and 1000 ms over 5 give 200. The
  // minimum passes over its zero duration.
  EXPECT_EQ(std::tuple(stats.total_runs, stats.success_rate, stats.avg_duration_ms,
                       stats.min_duration_ms, stats.total_tokens_used, stats.avg_cost),
            std::tuple(5, 40, 200, 100, 7, 0.1));
  // Interpolated between the sorted durations 100 to 400: p95 lies at 0.95 * 3 = 2.85, which gives
  // 300 + 0.85 * 100 = 385.
  EXPECT_EQ(std::tuple(stats.p50_duration_ms, stats.p95_duration_ms, stats.p99_duration_ms),
            std::tuple(250, 385, 397));
  EXPECT_EQ(std::tuple(stats.avg_quality_score, stats.rework_rate), std::tuple(80, 200));
  // The errors differ only in their last character, which the cut removes, so they count as one.
  EXPECT_EQ(stats.top_errors, "{\"" + Repeat("错", 66) + "...\":2}");
  EXPECT_EQ(MUST(collector.GetTotalRunsForAgent(ctx, "a")), 5);
  EXPECT_EQ(collector.GetGlobalSummary(ctx, Window()).total_runs, 6);
}

TEST_F(StatsTest, ASkillWeighsItsAgentsByTheirRuns) {
  EXPECT_EQ(test::ErrorText(collector.CollectSkillStats(ctx, "s", Window())),
            "skill s is not bound to any agent");
  for (const char* agent_id : {"a", "b", "idle"}) {
    MUST(db.Create(ctx, model::AgentSkill{.agent_id = agent_id, .skill_id = "s"}));
  }
  AddRun({.agent_id = "a", .status = "completed"});
  AddRun({.agent_id = "a", .status = "completed"});
  AddRun({.agent_id = "b", .status = "failed", .duration_ms = 120});

  const auto stats = MUST(collector.CollectSkillStats(ctx, "s", Window()));

  // Agent a weighs 2 and b weighs 1: (2 * 100 + 0) / 3 = 66.67 and (0 + 120) / 3 = 40. The idle
  // agent adds no weight.
  EXPECT_EQ(std::tuple(stats.success_rate, stats.avg_duration_ms, stats.min_duration_ms),
            std::tuple(66.67, 40, 120));
  EXPECT_EQ(MUST(collector.GetTotalRunsForSkill(ctx, "s")), 3);
}

}  // namespace
}  // namespace loom::corvane::agent
