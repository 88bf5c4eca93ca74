// Judges how ripe a project is to leave its stage. Sensing never changes the stage itself.
#pragma once

#include <string>
#include <vector>

#include "corvane/config/row_room.h"
#include "corvane/evo/metrics.h"
#include "corvane/model/org_stage.h"

namespace loom::corvane::evo {

struct SenseResult {
  std::string current_stage;
  std::string maturity;  // A model::StageMaturity.
  std::vector<model::EvidenceItem> evidence;
  std::string reason;
};
JSON_FIELDS(SenseResult, current_stage, maturity, evidence, reason);

// A metric that cannot be measured counts neither for nor against. No stage is reached unless its
// rules ask for completed tasks and revenue, and both are met.
SenseResult JudgeStage(std::string stage_id, const Thresholds& rules, const Metrics& metrics);

// Measures, judges, and stores the judgement with its trace. When a transition comes in between,
// the new stage is judged instead. The trace counts with the project's rows (`rows`): one that does
// not fit is not kept, and the judgement is given all the same.
Result<SenseResult> SenseStage(const Project& project, const config::RowRoom& rows);

// Judges without storing anything.
Result<SenseResult> SenseStageReadOnly(const Project& project, const Metrics& metrics);

}  // namespace loom::corvane::evo
