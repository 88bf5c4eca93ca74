/*
 * Runs AssessResume on a test database, on both sides of the exempt days and of the thresholds for
 * high and mid drift.
 */
#include "corvane/autoops/tasks/resume_assessor.h"

#include <gmock/gmock.h>

#include "corvane/model/auto_ops_task.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::autoops {
namespace {

TEST(ResumeAssessorTest, WeighsDriftOnlyAfterTheExemptDays) {
  const Context ctx = Context::Background();
  const test::EngineDatabase db;
  // With the default of 2 exempt days, 47 hours round down to 1 and skip the checks, while 49
  // hours make 2 and run them.
  for (const auto& [id, age] : {std::pair("recent", 47h), {"older", 49h}}) {
    MUST(db.Create(
        ctx, model::AutoOpsTask{.project_id = "7", .task_id = id, .suspended_at = db.Now() - age}));
  }
  const auto mode = [&](const char* task, const char* level, std::vector<std::string> drifted) {
    ResumeAssessorConfig config;
    for (const std::string& name : drifted) {
      config.drift_checks[name] = [=](std::string_view) { return DriftItem{name, level}; };
    }
    return MUST(ResumeAssessor(db, config).AssessResume(ctx, "7", task)).mode;
  };

  EXPECT_EQ(mode("recent", "high", {"deps", "kb"}), "clean");
  EXPECT_EQ(mode("older", "high", {"deps", "kb"}), "replanned");
  // "unknown" is not a key that the assessor looks up, so only one high item counts.
  EXPECT_EQ(mode("older", "high", {"deps", "unknown"}), "adjusted");
  EXPECT_EQ(mode("older", "mid", {"deps", "kb", "git_diff"}), "adjusted");
  // Two mid items do not exceed the limit of 2, and 2 days is a short break.
  EXPECT_EQ(mode("older", "mid", {"deps", "kb"}), "clean");
}

}  // namespace
}  // namespace loom::corvane::autoops
