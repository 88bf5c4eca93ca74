/*
 * Runs the two ways into sensing a project's stage and then looking for gaps: one on request,
 * which goes past the gate, and one after a review round, which must be admitted by it.
 */
#include "corvane/evo/engine/engine.h"

#include "base/log/log.h"
#include "corvane/evo/gaps/gap_detection.h"

namespace loom::corvane::evo {

// transitions_ must stay declared before decisions_, which is built from it.
Engine::Engine(db::Database db, Clock& clock, const llm::Router& router, Staffing staffing)
    : db_(std::move(db)),
      library_(staffing.library),
      gate_(clock),
      transitions_(staffing),
      decisions_(staffing, transitions_),
      regulations_(router) {}

Result<SenseResult> Engine::SenseAndDetectGaps(const Project& project,
                                               const config::RowRoom& rows) const {
  SenseResult sense = TRY(SenseStage(project, rows));
  log::WarnIfFailed(DetectGaps(project, library_, sense, /*source_round=*/0),
                    "org: 阶段感知已返回，但缺口检测/建议生成失败，建议列表可能缺失",
                    {{"project_id", project.project_id}});
  return sense;
}

Result<bool> Engine::RunReviewSenseCycle(const Project& project, uint64_t round_no) {
  // The gate comes first, so a sensing or detection that then fails still uses up the cooldown of
  // 30 minutes.
  if (!gate_.Acquire(project.project_id)) return false;
  // The engine's own round, which a cooldown spaces out: its trace counts from the next count.
  const SenseResult sense = TRY(SenseStage(project, config::RowRoom::Unbounded()));
  TRY(DetectGaps(project, library_, sense, round_no));
  return true;
}

}  // namespace loom::corvane::evo
